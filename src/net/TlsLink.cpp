#include "net/TlsLink.h"

#include "platform/AtomicFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <span>
#include <sys/stat.h>
#include <unistd.h>

#ifndef KORVID_TLS_MODULE_DIR
#define KORVID_TLS_MODULE_DIR "../lib/korvid"
#endif

namespace {

std::mutex g_moduleMutex;
tlsmodule::IModule* g_pModule = nullptr;
std::string g_strModuleError;
std::mutex g_defaultMutex;
std::shared_ptr<CTlsLink> g_pDefault;

// The module beside the program: KORVID_TLS_MODULE_DIR is relative to the
// folder of the executable, the same from the build tree and installed.
std::string ModulePath()
{
    if (const char* pPath = std::getenv("KORVID_TLS_MODULE"); pPath && *pPath)
        return pPath;
    char exe[4096];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string folder = n > 0 ? std::string(exe, static_cast<std::size_t>(n)) : std::string();
    folder = folder.substr(0, folder.rfind('/') + 1);
    return folder + KORVID_TLS_MODULE_DIR "/korvid_tls.so";
}

std::string Errno()
{
    return std::strerror(errno);
}

// dev, inode, size and modification time of a file: what the ID file was
// made from.
std::string Stamp(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return {};
    return std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " " + std::to_string(st.st_size) + " "
         + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

std::optional<CKeyId> IdOfDigest(const std::string& digest)
{
    if (digest.size() < CKeyId::kBytes)
        return std::nullopt;
    return CKeyId::FromDigest(std::span(reinterpret_cast<const std::uint8_t*>(digest.data()), digest.size()));
}

void SetError(std::string* pError, const std::string& text)
{
    if (pError)
        *pError = text;
}

} // namespace

CTlsLink::CTlsLink(std::string strFolder) : m_strFolder(std::move(strFolder))
{
    if (!m_strFolder.empty() && m_strFolder.back() != '/')
        m_strFolder += '/';
}

CTlsLink::~CTlsLink() = default;

tlsmodule::IModule* CTlsLink::Module(std::string* pError)
{
    const std::lock_guard lock(g_moduleMutex);
    if (!g_pModule && g_strModuleError.empty()) {
        const std::string path = ModulePath();
        // Never closed: its sessions and contexts live as long as the process.
        void* pHandle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        auto* pEntry = pHandle ? reinterpret_cast<tlsmodule::IModule* (*)(int)>(::dlsym(pHandle, "KorvidTlsModule"))
                               : nullptr;
        g_pModule = pEntry ? pEntry(tlsmodule::kVersion) : nullptr;
        if (!g_pModule) {
            const char* pWhy = pHandle ? "版が違います" : ::dlerror();
            g_strModuleError = "暗号化のモジュール " + path + " を開けません: " + (pWhy ? pWhy : "");
        }
    }
    if (!g_pModule)
        SetError(pError, g_strModuleError);
    return g_pModule;
}

bool CTlsLink::ModuleLoaded()
{
    const std::lock_guard lock(g_moduleMutex);
    return g_pModule != nullptr;
}

std::shared_ptr<CTlsLink> CTlsLink::Default()
{
    const std::lock_guard lock(g_defaultMutex);
    return g_pDefault;
}

void CTlsLink::SetDefault(std::shared_ptr<CTlsLink> pLink)
{
    const std::lock_guard lock(g_defaultMutex);
    g_pDefault = std::move(pLink);
}

bool CTlsLink::CheckKeyFile(std::string* pError)
{
    const std::string keyPath = KeyPath();
    // lstat: a link is no key file. Followed, it would have the key read
    // from, and its mode changed on, whatever file it names.
    struct stat st {};
    if (::lstat(keyPath.c_str(), &st) != 0) {
        SetError(pError, "鍵のファイル " + keyPath + " を調べられません: " + Errno());
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        SetError(pError, "鍵のファイル " + keyPath + " が通常のファイルではありません。");
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        SetError(pError, "鍵のファイル " + keyPath + " の持ち主がこのユーザーではないので、使いません。");
        return false;
    }
    if ((st.st_mode & 077) != 0) {
        // Readable by others, it may have been copied; it is still this
        // installation's ID, so it is made private again and said.
        if (::chmod(keyPath.c_str(), 0600) != 0) {
            SetError(pError, "鍵のファイル " + keyPath + " がほかのユーザーにも読めるようになっていて、直せません: "
                                 + Errno());
            return false;
        }
        std::fprintf(stderr, "korvid: %s could be read by others; it is mode 0600 again\n", keyPath.c_str());
    }
    return true;
}

bool CTlsLink::EnsureKey(std::string* pError)
{
    const std::string keyPath = KeyPath();
    const auto present = [&] { return ::access(keyPath.c_str(), F_OK) == 0 && ::access(CertPath().c_str(), F_OK) == 0; };
    if (present())
        return CheckKeyFile(pError);
    // One key per installation, whoever makes it first: the program's key
    // maker, a TLS connection that came before it was done, korvidctl id.
    std::error_code ec;
    std::filesystem::create_directories(m_strFolder, ec);
    const int lockFd = ::open((m_strFolder + "Key.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd >= 0)
        ::flock(lockFd, LOCK_EX);
    const bool bMade = present() ? CheckKeyFile(pError) : MakeKeyFiles(pError);
    if (lockFd >= 0)
        ::close(lockFd);
    return bMade;
}

bool CTlsLink::MakeKeyFiles(std::string* pError)
{
    const std::string keyPath = KeyPath();
    // A key without its certificate (a first start cut short) is made anew:
    // nobody has seen its ID yet.
    tlsmodule::IModule* pModule = Module(pError);
    if (!pModule)
        return false;
    std::string keyPem, certPem, error;
    if (!pModule->MakeKey(keyPem, certPem, error)) {
        SetError(pError, "この PC の鍵を作れません: " + error);
        return false;
    }
    // Written with mode 0600 from the start (the temporary file is made
    // so), the key before the certificate that names it.
    if (!korvid::WriteFileAtomically(keyPath, keyPem, &error)
        || !korvid::WriteFileAtomically(CertPath(), certPem, &error)) {
        SetError(pError, "この PC の鍵を " + m_strFolder + " に書けません: " + error);
        return false;
    }
    ::chmod(keyPath.c_str(), 0600); // whatever a folder's default ACL gave it
    return true;
}

std::optional<CKeyId> CTlsLink::CachedId() const
{
    std::string bytes;
    if (korvid::ReadWholeFile(IdPath(), bytes) != korvid::ReadResult::Ok)
        return std::nullopt;
    const std::size_t nBreak = bytes.find('\n');
    if (nBreak == std::string::npos)
        return std::nullopt;
    std::string stamp = bytes.substr(nBreak + 1);
    while (!stamp.empty() && stamp.back() == '\n')
        stamp.pop_back();
    if (stamp.empty() || stamp != Stamp(CertPath()))
        return std::nullopt;
    return CKeyId::Parse(std::string_view(bytes).substr(0, nBreak));
}

void CTlsLink::WriteIdFile(const CKeyId& id)
{
    // Only a shortcut: when it cannot be written the ID is read from the
    // certificate at each start.
    korvid::WriteFileAtomically(IdPath(), id.Text() + "\n" + Stamp(CertPath()) + "\n");
}

std::optional<CKeyId> CTlsLink::KnownId()
{
    const std::lock_guard lock(m_mutex);
    if (m_id)
        return m_id;
    if (::access(KeyPath().c_str(), F_OK) != 0 || !CheckKeyFile(nullptr))
        return std::nullopt;
    if (auto cached = CachedId())
        m_id = cached;
    return m_id;
}

std::optional<CKeyId> CTlsLink::Id(std::string* pError)
{
    const std::lock_guard lock(m_mutex);
    if (m_id)
        return m_id;
    if (!EnsureKey(pError))
        return std::nullopt;
    if (auto cached = CachedId())
        return m_id = cached;
    // No ID file, or one of another certificate: read from the key itself.
    if (!OpenContext(pError))
        return std::nullopt;
    if (!m_id)
        SetError(pError, "鍵のファイル " + CertPath() + " から ID を読めません。");
    return m_id;
}

tlsmodule::IContext* CTlsLink::Context(std::string* pError)
{
    const std::lock_guard lock(m_mutex);
    std::string error;
    tlsmodule::IContext* pContext = OpenContext(&error);
    if (!pContext && !m_bToldUnusable && m_fnUnusable) {
        m_bToldUnusable = true;
        m_fnUnusable(error);
    }
    if (!pContext)
        SetError(pError, error);
    return pContext;
}

void CTlsLink::SetUnusableHandler(std::function<void(const std::string&)> fnUnusable)
{
    const std::lock_guard lock(m_mutex);
    m_fnUnusable = std::move(fnUnusable);
}

tlsmodule::IContext* CTlsLink::OpenContext(std::string* pError)
{
    if (m_pContext)
        return m_pContext.get();
    if (!EnsureKey(pError))
        return nullptr;
    tlsmodule::IModule* pModule = Module(pError);
    if (!pModule)
        return nullptr;
    std::string keyPem, certPem;
    if (korvid::ReadWholeFile(KeyPath(), keyPem) != korvid::ReadResult::Ok
        || korvid::ReadWholeFile(CertPath(), certPem) != korvid::ReadResult::Ok) {
        SetError(pError, "鍵のファイルを " + m_strFolder + " から読めません: " + Errno());
        return nullptr;
    }
    std::string error;
    m_pContext = pModule->Open(keyPem, certPem, error);
    if (!m_pContext) {
        SetError(pError, "鍵のファイル " + KeyPath() + " を使えません: " + error);
        return nullptr;
    }
    const auto id = IdOfDigest(m_pContext->KeyDigest());
    if (id && id != CachedId())
        WriteIdFile(*id);
    m_id = id;
    return m_pContext.get();
}
