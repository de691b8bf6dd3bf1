/*
 * Derives a cipher key from a pass phrase and a file's salt, and spells the two out as hex text
 * for the cipher. The usual path is readSalt(), derive(), then rawText(). A failure in the first
 * two shows as an empty result, not an exception.
 */
#include "SQLite/CipherKey.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdio>

namespace SQLite {

void wipe(std::string& text)
{
    // clear() alone would leave the old bytes in memory.
    if (!text.empty())
        OPENSSL_cleanse(&text[0], text.size());
    text.clear();
}

CipherKey::~CipherKey()
{
    clear();
}

CipherKey::CipherKey(const CipherKey& other)
    : m_key(other.m_key)
    , m_salt(other.m_salt)
{
}

CipherKey& CipherKey::operator=(const CipherKey& other)
{
    // On self-assignment clear() would destroy the key before it is copied.
    if (this != &other) {
        clear();
        m_key = other.m_key;
        m_salt = other.m_salt;
    }
    return *this;
}

void CipherKey::clear()
{
    wipe(m_key);
    m_salt.clear();
}

std::string CipherKey::readSalt(const std::string& fileUtf8)
{
    std::string salt(kSaltSize, '\0');
    std::FILE* file = std::fopen(fileUtf8.c_str(), "rb");
    if (!file)
        return std::string();
    const size_t read = std::fread(&salt[0], 1, salt.size(), file);
    std::fclose(file);
    return read == salt.size() ? salt : std::string();
}

CipherKey CipherKey::derive(const std::string& passPhrase, const std::string& salt)
{
    CipherKey key;
    if (salt.size() != size_t(kSaltSize))
        return key;
    std::string bytes(kKeySize, '\0');
    if (PKCS5_PBKDF2_HMAC(passPhrase.data(), static_cast<int>(passPhrase.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()), kSaltSize, kRounds, EVP_sha1(),
                          kKeySize, reinterpret_cast<unsigned char*>(&bytes[0]))
        != 1) {
        wipe(bytes);
        return key;
    }
    // The swap leaves the local string empty, so no second copy of the key remains to be wiped.
    key.m_key.swap(bytes);
    key.m_salt = salt;
    return key;
}

std::string CipherKey::rawText() const
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    // A full key needs 3 + 2 * (32 + 16) = 99 characters. Reserving them up front keeps the text
    // from growing by reallocation, which would leave partial key copies in freed memory.
    text.reserve(3 + 2 * (m_key.size() + m_salt.size()));
    text += "x'";
    for (const std::string* part : {&m_key, &m_salt}) {
        for (const char c : *part) {
            const auto byte = static_cast<unsigned char>(c);
            text += digits[byte >> 4];
            text += digits[byte & 0x0F];
        }
    }
    text += '\'';
    return text;
}

} // namespace SQLite
