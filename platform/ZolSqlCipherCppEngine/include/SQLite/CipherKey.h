#pragma once

#include <string>

#include "zolsqlciphercppengine_export.h"

namespace SQLite {

// A file's key as the cipher derives it from a pass phrase and the file's salt
// (its first 16 bytes), held so that further connections of the file can skip
// the derivation: Database::key(const CipherKey&) hands it over in the cipher's
// raw form with the salt, which opens exactly what the pass phrase opens.
// The bytes are zeroed when the key is cleared or destroyed; nothing prints them.
class ZOLSQLCIPHERCPPENGINE_EXPORT CipherKey
{
public:
    static constexpr int kSaltSize = 16;
    static constexpr int kKeySize = 32;
    // PBKDF2-HMAC-SHA1 rounds of the cipher's format 3.
    static constexpr int kRounds = 64000;

    CipherKey() = default;
    ~CipherKey();
    CipherKey(const CipherKey& other);
    CipherKey& operator=(const CipherKey& other);

    // The salt fileUtf8 starts with; empty when the file is missing or shorter
    // (a new file gets its salt from the first connection that writes it).
    static std::string readSalt(const std::string& fileUtf8);
    // The key of passPhrase for salt (kSaltSize bytes); empty when it cannot be made.
    static CipherKey derive(const std::string& passPhrase, const std::string& salt);

    bool isEmpty() const { return m_key.empty(); }
    const std::string& salt() const { return m_salt; }
    // "x'<key in hex><salt in hex>'"; the caller clears it after use.
    std::string rawText() const;
    void clear();

private:
    std::string m_key;
    std::string m_salt;
};

// Overwrites text's bytes with zeros, in a way the compiler keeps.
ZOLSQLCIPHERCPPENGINE_EXPORT void wipe(std::string& text);

} // namespace SQLite
