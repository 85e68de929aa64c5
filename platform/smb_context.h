// Internal: libsmbclient contexts, the credentials they log in with, and the
// one lock around every libsmbclient call.
//
// Thread safety: libsmbclient 4.17 is not thread-safe, not even with one
// context per thread (its talloc stack frames, debug state and parameter
// tables are process-wide; a context per thread crashed every time we tried).
// So the program makes every smbc call while holding one process-wide lock,
// taken with SmbLock(). Each call is one SMB request or one read of at most a
// buffer, so the restore worker and the window thread wait for each other
// only briefly. The lock is recursive so that dropping the last reference to
// a Connection (which frees its context) is safe while the lock is held.
//
// One context per set of credentials: a share connected by ConnectShare gets
// a context of its own that logs in with that share's user and password, and
// every share used without a connection goes through one guest context. A
// context never changes its credentials, so libsmbclient's cache of server
// connections can never hand one user's session to another.
#pragma once

extern "C" {
#include <libsmbclient.h>
}

// libsmbclient is loaded with the first context, not at program start: it
// brings a hundred libraries with it, whose loading every run of the
// program would pay for, shares or not. Its calls go through pointers of
// the same names, which the code in namespace platform finds before the
// library's own declarations.
#define KELDRA_SMB_FUNCTIONS(X) \
    X(smbc_free_context) \
    X(smbc_getFunctionClose) \
    X(smbc_getFunctionClosedir) \
    X(smbc_getFunctionFstat) \
    X(smbc_getFunctionFtruncate) \
    X(smbc_getFunctionLseek) \
    X(smbc_getFunctionMkdir) \
    X(smbc_getFunctionOpen) \
    X(smbc_getFunctionOpendir) \
    X(smbc_getFunctionRead) \
    X(smbc_getFunctionReaddirPlus2) \
    X(smbc_getFunctionRename) \
    X(smbc_getFunctionStat) \
    X(smbc_getFunctionUnlink) \
    X(smbc_getFunctionUtimes) \
    X(smbc_getFunctionWrite) \
    X(smbc_getOptionOpenShareMode) \
    X(smbc_getOptionUserData) \
    X(smbc_init_context) \
    X(smbc_new_context) \
    X(smbc_setDebug) \
    X(smbc_setFunctionAuthDataWithContext) \
    X(smbc_setLogCallback) \
    X(smbc_setOptionFallbackAfterKerberos) \
    X(smbc_setOptionFullTimeNames) \
    X(smbc_setOptionNoAutoAnonymousLogin) \
    X(smbc_setOptionOpenShareMode) \
    X(smbc_setOptionProtocols) \
    X(smbc_setOptionUseCCache) \
    X(smbc_setOptionUseKerberos) \
    X(smbc_setOptionUserData) \
    X(smbc_setPort) \
    X(smbc_setTimeout)

namespace platform {
#define KELDRA_SMB_POINTER(name) extern decltype(&::name) name;
KELDRA_SMB_FUNCTIONS(KELDRA_SMB_POINTER)
#undef KELDRA_SMB_POINTER
}  // namespace platform

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace platform::smb {

// Loads libsmbclient once: 0, or ENOSYS when the library or one of its
// functions is missing. Caller holds SmbLock().
int LoadSmbLibrary();

// Holds the process-wide libsmbclient lock while it lives.
std::unique_lock<std::recursive_mutex> SmbLock();

struct Credentials {
    std::string domain;     // empty: the library's default workgroup
    std::string user;       // empty: guest (anonymous) access
    std::string password;
};

// "DOMAIN\user" split into its domain and user; a user without a backslash
// has an empty domain.
Credentials CredentialsOf(const std::string& user, const std::string& password);

// One libsmbclient context with fixed credentials. Files and listings opened
// through it keep a reference, so the context outlives a connection that is
// replaced while they are open.
class Connection {
public:
    // A new initialised context; null with `error` (an errno value) set when
    // the library cannot make one. Caller holds SmbLock().
    static std::shared_ptr<Connection> Create(const Credentials& credentials, int& error);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The context with the SMB port of KELDRA_SMB_PORT applied, or null with
    // `error` set: ENOTCONN once the connection was shut down, EINVAL for a
    // port value that is not a number from 1 to 65535. Caller holds SmbLock().
    SMBCCTX* Context(int& error);

    // Closes every file and listing still open through the context and frees
    // it; later calls fail with ENOTCONN. Caller holds SmbLock().
    void Shutdown();

    const Credentials& credentials() const { return credentials_; }
    // Unique among the connections of the process, never reused.
    uint64_t id() const { return id_; }

    // Files and listings open through this connection. Caller holds SmbLock().
    int openHandles = 0;

private:
    explicit Connection(const Credentials& credentials);

    const uint64_t id_;
    SMBCCTX* context_ = nullptr;
    Credentials credentials_;
};

// The connection for `server`\`share`: the one registered for it, else the
// process's guest connection (created on first use). Null with `error` set
// when no context can be made. Caller holds SmbLock().
std::shared_ptr<Connection> ConnectionFor(const std::string& server, const std::string& share,
                                          int& error);

// Makes `connection` the one used below `server`\`share` (names compared
// without regard to case), replacing any earlier one. Caller holds SmbLock().
void RegisterConnection(const std::string& server, const std::string& share,
                        std::shared_ptr<Connection> connection);

// Removes and returns the connection registered for `server`\`share`, null
// when there is none. Caller holds SmbLock().
std::shared_ptr<Connection> UnregisterConnection(const std::string& server,
                                                 const std::string& share);

// "smb://server/share/a/b" for the native path "/a/b" below the share, every
// byte outside letters, digits, "-._~" and "/" percent-encoded so that no name
// can be read as a URL option. Runs of slashes become one.
std::string ShareUrl(const std::string& server, const std::string& share,
                     const std::string& native);

// errno after a failed smbc call, EIO when the library left it at 0.
int LastSmbError();

}  // namespace platform::smb
