// Qt Network's own threads (the access manager's HTTP thread among them) can
// still be unwinding their OpenSSL thread state while the process exits. Left
// to itself, OpenSSL frees that state from an exit handler on the main thread
// at the same moment, and the process ends in a double free. The first
// initialisation decides whether that handler exists: this library makes it
// before Qt loads OpenSSL, without the handler. The memory goes with the
// process.

#include <openssl/crypto.h>

namespace {

const int s_openSslWithoutExitHandler = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);

} // namespace
