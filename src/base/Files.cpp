// The working folder or the installed layout with the player's XDG folders.
#include "base/Base.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

// Folder prefixes that ResolvePath puts before relative names. Left empty, names stay relative to
// the working folder; when set, each ends in '/'.
FileFoldersRecord FileFolders;

namespace {

enum class FolderKind { Assets, Config, Data };

// Exact names decide the folder, and the rfind(…, 0) == 0 test catches anything under "replays/".
FolderKind KindOfName(const std::string& name)
{
    if (name == "config.ini")
        return FolderKind::Config;
    if (name == "score.dat" || name == "lessons.dat" || name == "player.key" || name == "replays" || name.rfind("replays/", 0) == 0)
        return FolderKind::Data;
    return FolderKind::Assets;
}

// Relative values are ignored, as the XDG base directory rules ask.
bool IsAbsolute(const char* path)
{
    // getenv returns null for an unset variable, so a null counts as not absolute.
    return path && path[0] == '/';
}

// $variable/mirelune/, or $HOME/fallback/mirelune/; empty when neither is set.
std::string UserFolder(const char* variable, const char* home, const char* fallback)
{
    // XDG_CONFIG_HOME=/a gives "/a/mirelune/". With it unset and HOME=/h, the result is
    // "/h/.config/mirelune/".
    if (IsAbsolute(variable))
        return std::string(variable) + "/mirelune/";
    if (IsAbsolute(home))
        return std::string(home) + "/" + fallback + "/mirelune/";
    return {};
}

bool MakeFolder(const std::string& folder, const char* what, std::string& error)
{
    if (folder.empty()) {
        error = std::string("cannot place the ") + what + " folder: neither HOME nor its XDG variable is set";
        return false;
    }
    std::error_code code;
    // The error_code overload does not throw. Success is judged by is_directory afterwards, so a
    // folder that already exists passes.
    fs::create_directories(folder, code);
    if (fs::is_directory(folder))
        return true;
    error = std::string("cannot create the ") + what + " folder " + folder + ": " + code.message();
    return false;
}

// The default config.ini is copied on the first start only, whole or not at all.
bool CopyDefaultConfig(const std::string& from, const std::string& to, std::string& error)
{
    // An existing config.ini holds the player's settings and is never overwritten.
    if (fs::exists(to))
        return true;
    const std::string temporary = to + ".tmp";
    std::error_code code;
    // The copy goes to .tmp and is renamed only if the copy succeeded, so an interrupted copy
    // never leaves a partial config.ini.
    if (fs::copy_file(from, temporary, fs::copy_options::overwrite_existing, code))
        fs::rename(temporary, to, code);
    if (!code)
        return true;
    fs::remove(temporary);
    error = "cannot write " + to + ": " + code.message();
    return false;
}

}  // namespace

std::string ResolvePath(const std::string& name)
{
    // Empty and absolute names pass through unchanged. Otherwise, with data
    // "/h/.local/share/mirelune/", "replays/a" becomes "/h/.local/share/mirelune/replays/a".
    if (name.empty() || name[0] == '/')
        return name;
    switch (KindOfName(name)) {
    case FolderKind::Config:
        return FileFolders.config + name;
    case FolderKind::Data:
        return FileFolders.data + name;
    default:
        return FileFolders.assets + name;
    }
}

bool ChooseFileFolders(const std::string& executable, const std::string& workingFolder, const UserEnvironment& user,
                       std::string& error)
{
    // Starts from the working-folder layout, so an early return or a failure leaves relative paths
    // in use.
    FileFolders = {};
    // /usr/bin/mirelune gives /usr/share/mirelune/.
    const std::string share = fs::path(executable).parent_path().parent_path().string() + "/share/mirelune/";
    std::error_code code;
    if (executable.empty() || fs::exists(workingFolder + "/config.ini", code) ||
        !fs::exists(share + "config.ini", code))
        return true;
    FileFoldersRecord installed = {share, UserFolder(user.xdgConfigHome, user.home, ".config"),
                                   UserFolder(user.xdgDataHome, user.home, ".local/share")};
    if (!MakeFolder(installed.config, "config", error) || !MakeFolder(installed.data, "data", error) ||
        !CopyDefaultConfig(share + "config.ini", installed.config + "config.ini", error))
        return false;
    // Assigned only after every folder and the config copy are in place.
    FileFolders = installed;
    return true;
}

bool ChooseOwnFileFolders(std::string& error)
{
    std::error_code code;
    // If the link cannot be read, the path is empty and the working-folder layout is kept.
    const fs::path executable = fs::read_symlink("/proc/self/exe", code);
    const fs::path working = fs::current_path(code);
    const UserEnvironment user = {std::getenv("XDG_CONFIG_HOME"), std::getenv("XDG_DATA_HOME"), std::getenv("HOME")};
    return ChooseFileFolders(executable.string(), working.string(), user, error);
}

// A temporary file left by a crash is made anew, so that it takes the permissions
// asked for; anything else by that name stays, and the write fails.
bool WriteFileWhole(const std::string& path, const void* bytes, size_t size, uint32_t permissions)
{
    const std::string temporary = path + ".tmp";
    unlink(temporary.c_str());
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(permissions));
    FILE* file = fd < 0 ? nullptr : fdopen(fd, "wb");
    if (!file) {
        if (fd >= 0)
            close(fd);
        return false;
    }
    bool written = std::fwrite(bytes, 1, size, file) == size;
    // The call comes before && written, so flush, sync and close each run even after an earlier
    // failure, and the file is always closed.
    written = std::fflush(file) == 0 && written;
    written = fsync(fileno(file)) == 0 && written;
    written = std::fclose(file) == 0 && written;
    // The rename replaces path in one step. On any failure, the old file stays and the temporary
    // is removed.
    if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}
