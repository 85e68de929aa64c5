/*
 * Loads libsmbclient on first use, makes contexts that each log in with one fixed set of
 * credentials, and decides which of them serves a given share. Connection::Create loads the
 * library, sets up a context and ties it to the credentials stored in the Connection; the library
 * reads them back through a callback at login. A registry keyed by server and share holds the
 * connections made with a password, and one guest connection serves the rest. The library
 * pointers, the registry and the guest are process-wide state without locks of their own, so
 * callers hold SmbLock() around their use.
 */
#include "platform/smb_context.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <map>

namespace platform {
// Defines one pointer per library function, null until LoadSmbLibrary fills it, so no smbc call
// may come before a successful load. `::name` refers to the library's own declaration, from which
// the pointer takes its type.
#define KELDRA_SMB_POINTER(name) decltype(&::name) name = nullptr;
KELDRA_SMB_FUNCTIONS(KELDRA_SMB_POINTER)
#undef KELDRA_SMB_POINTER
}  // namespace platform

namespace platform::smb {
namespace {

constexpr int kDefaultPort = 445;
constexpr int kTimeoutMilliseconds = 15000;

std::recursive_mutex& LibraryMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

// Never destroyed: contexts must not be freed during static destruction,
// when the library's own globals may already be gone.
std::map<std::string, std::shared_ptr<Connection>>& Registry() {
    static auto* registry = new std::map<std::string, std::shared_ptr<Connection>>();
    return *registry;
}

// Null until ConnectionFor first needs it. Kept on the heap and never freed for the same reason as
// the registry.
std::shared_ptr<Connection>& GuestConnection() {
    static auto* guest = new std::shared_ptr<Connection>();
    return *guest;
}

// Folds ASCII letters to upper case, so "nas" and "Data" give "NAS\DATA", as does any other casing
// of them. Bytes outside a-z stay as they are, so names that differ in the case of an accented
// letter get separate entries.
std::string RegistryKey(const std::string& server, const std::string& share) {
    std::string key = server + "\\" + share;
    for (char& c : key)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return key;
}

void DiscardLibraryLog(void*, int, const char*) {}

// Cuts text that does not fit and always ends it with a zero byte: "guest" into a buffer of 4
// gives "gue". A length of 0 or less writes nothing, as there is no room even for the terminator.
void CopyInto(char* buffer, int length, const std::string& text) {
    if (length <= 0) return;
    const size_t n = std::min(text.size(), static_cast<size_t>(length - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

// Called by the library on every path-based call: it only copies the
// context's own credentials and never prompts.
void ProvideCredentials(SMBCCTX* context, const char*, const char*, char* workgroup,
                        int workgroupLength, char* user, int userLength, char* password,
                        int passwordLength) {
    const auto* credentials = static_cast<const Credentials*>(smbc_getOptionUserData(context));
    if (!credentials) return;
    // An empty domain leaves the workgroup the library has already put in the buffer. User and
    // password are written even when empty, which is how the guest connection asks for anonymous
    // access.
    if (!credentials->domain.empty()) CopyInto(workgroup, workgroupLength, credentials->domain);
    CopyInto(user, userLength, credentials->user);
    CopyInto(password, passwordLength, credentials->password);
}

// A server that drops the connection must give EPIPE, not end the process.
void IgnoreBrokenPipes() {
    struct sigaction current {};
    // Replaces the default action alone; a handler the program has installed for SIGPIPE stays in
    // place.
    if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGPIPE, &ignore, nullptr);
    }
}

// The port from KELDRA_SMB_PORT, 445 when unset; 0 for a bad value.
int ConfiguredPort() {
    const char* text = std::getenv("KELDRA_SMB_PORT");
    if (!text || !*text) return kDefaultPort;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    // The whole text must be a number in range: "1445" gives 1445, while "445x", "abc" and "70000"
    // give 0, which Context reports as EINVAL.
    if (errno != 0 || *end != '\0' || value < 1 || value > 65535) return 0;
    return static_cast<int>(value);
}

}  // namespace

std::unique_lock<std::recursive_mutex> SmbLock() {
    return std::unique_lock<std::recursive_mutex>(LibraryMutex());
}

Credentials CredentialsOf(const std::string& user, const std::string& password) {
    Credentials credentials;
    credentials.password = password;
    // Splits at the first backslash, so "A\B\c" gives domain "A" and user "B\c". A name such as
    // "user@domain" is kept whole as the user.
    const size_t backslash = user.find('\\');
    if (backslash == std::string::npos) {
        credentials.user = user;
    } else {
        credentials.domain = user.substr(0, backslash);
        credentials.user = user.substr(backslash + 1);
    }
    return credentials;
}

Connection::Connection(const Credentials& credentials)
    : id_([] {
          static std::atomic<uint64_t> next{1};
          return next++;
      }()),
      credentials_(credentials) {}

int LoadSmbLibrary() {
    // Runs once and keeps its result, so a library that was missing the first time is not looked
    // for again. The handle is never closed, because the pointers stay in use until the process
    // ends.
    static int result = [] {
        void* library = ::dlopen("libsmbclient.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!library) return ENOSYS;
        bool complete = true;
#define KELDRA_SMB_LOAD(name)                                                   \
    name = reinterpret_cast<decltype(&::name)>(::dlsym(library, #name)); \
    complete = complete && name != nullptr;
        KELDRA_SMB_FUNCTIONS(KELDRA_SMB_LOAD)
#undef KELDRA_SMB_LOAD
        return complete ? 0 : ENOSYS;
    }();
    return result;
}

// The Connection is made before the context because the context is given the address of its
// credentials. `context_` is set only at the end, so the destructor does not free a half-made
// context; the failure path after smbc_init_context does that itself.
std::shared_ptr<Connection> Connection::Create(const Credentials& credentials, int& error) {
    if ((error = LoadSmbLibrary()) != 0) return nullptr;
    IgnoreBrokenPipes();
    std::shared_ptr<Connection> connection(new Connection(credentials));
    SMBCCTX* context = smbc_new_context();
    if (!context) {
        error = LastSmbError();
        return nullptr;
    }
    smbc_setDebug(context, 0);
    smbc_setLogCallback(context, nullptr, DiscardLibraryLog);
    smbc_setTimeout(context, kTimeoutMilliseconds);
    // With Kerberos and the winbind credential cache off, the login rests on what
    // ProvideCredentials hands over, not on tickets or passwords of the desktop session.
    smbc_setOptionUseKerberos(context, false);
    smbc_setOptionFallbackAfterKerberos(context, true);
    smbc_setOptionUseCCache(context, false);
    // A wrong password must fail, not fall back to an anonymous session.
    smbc_setOptionNoAutoAnonymousLogin(context, !credentials.user.empty());
    smbc_setOptionFullTimeNames(context, true);
    // The library keeps this bare pointer. It stays valid because a Connection cannot be copied
    // and its destructor frees the context before the members go.
    smbc_setOptionUserData(context, &connection->credentials_);
    smbc_setFunctionAuthDataWithContext(context, ProvideCredentials);
    if (!smbc_init_context(context)) {
        error = LastSmbError();
        smbc_free_context(context, 1);
        return nullptr;
    }
    // The lower bound leaves SMB1 out.
    smbc_setOptionProtocols(context, "SMB2_02", "SMB3");
    connection->context_ = context;
    error = 0;
    return connection;
}

// The last reference may be dropped with or without the lock held; the recursive lock allows both.
Connection::~Connection() {
    auto lock = SmbLock();
    Shutdown();
}

SMBCCTX* Connection::Context(int& error) {
    if (!context_) {
        error = ENOTCONN;
        return nullptr;
    }
    // Read on each call, so a changed variable takes effect with the next operation, and a bad
    // value fails that operation rather than falling back to 445.
    const int port = ConfiguredPort();
    if (port == 0) {
        error = EINVAL;
        return nullptr;
    }
    smbc_setPort(context_, static_cast<uint16_t>(port));
    error = 0;
    return context_;
}

void Connection::Shutdown() {
    if (!context_) return;
    // The 1 makes the library close what is still open instead of refusing. File and directory
    // handles from this context are invalid afterwards; the null `context_` is what keeps their
    // owners from using them. A second call does nothing.
    smbc_free_context(context_, 1);
    context_ = nullptr;
}

std::shared_ptr<Connection> ConnectionFor(const std::string& server, const std::string& share,
                                          int& error) {
    const auto it = Registry().find(RegistryKey(server, share));
    if (it != Registry().end()) {
        error = 0;
        return it->second;
    }
    std::shared_ptr<Connection>& guest = GuestConnection();
    // A failed attempt leaves the guest null, so the next call tries again. When the guest already
    // exists `error` is not touched; callers get it from Context.
    if (!guest) guest = Connection::Create(Credentials{}, error);
    return guest;
}

void RegisterConnection(const std::string& server, const std::string& share,
                        std::shared_ptr<Connection> connection) {
    Registry()[RegistryKey(server, share)] = std::move(connection);
}

std::shared_ptr<Connection> UnregisterConnection(const std::string& server,
                                                 const std::string& share) {
    const auto it = Registry().find(RegistryKey(server, share));
    if (it == Registry().end()) return nullptr;
    // Moved out before the erase, so the context lives on until the caller lets go of the returned
    // reference.
    std::shared_ptr<Connection> connection = std::move(it->second);
    Registry().erase(it);
    return connection;
}

std::string ShareUrl(const std::string& server, const std::string& share,
                     const std::string& native) {
    static const char kHex[] = "0123456789ABCDEF";
    auto encode = [](std::string& out, const std::string& text, bool keepSlash) {
        for (const char c : text) {
            // A plain char may be negative, which isalnum does not accept and which would index
            // `kHex` out of range.
            const auto byte = static_cast<unsigned char>(c);
            if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~' ||
                (keepSlash && c == '/')) {
                out += c;
            } else {
                out += '%';
                out += kHex[byte >> 4];
                out += kHex[byte & 0x0F];
            }
        }
    };
    std::string url = "smb://";
    encode(url, server, false);
    url += '/';
    encode(url, share, false);
    // A source with an empty relative path gives stored paths with two
    // backslashes after the root; the server wants one.
    std::string path = "/";
    for (const char c : native)
        if (c != '/' || path.back() != '/') path += c;
    encode(url, path, true);
    return url;
}

// Meaningful only right after the failed call, with errno set to 0 before it.
int LastSmbError() { return errno != 0 ? errno : EIO; }

}  // namespace platform::smb
