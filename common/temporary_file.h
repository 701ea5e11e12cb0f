// Temporary files of the whole-file writers: new content is written beside its file and renamed
// over it once complete, so a crash never leaves half a file behind.
//
// Where the file system allows, a temporary has no name at all until its content is complete
// (O_TMPFILE); otherwise, and from then until the rename, it is named ".<name>~tovi-tmp-" + six
// letters or digits, with <name> cut at a character so that the whole fits the file system's
// limit. Every common file system takes such a name (FAT and exFAT too: printable, valid UTF-8),
// and no user of the program can give one (names from the pages of that shape are refused, and
// listings never show them), so a file of that shape is a temporary of ours. Each temporary holds
// an exclusive lock (flock) for as long as its writer lives: one that nobody holds is a leftover
// of a writer that died, and may go. The lock is taken without waiting: a temporary that another
// process opened by its name and locked first is left to it without its name, and another is made.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/unique_fd.h"

namespace tovi {

// True for the name of a temporary (".<name>~tovi-tmp-XXXXXX"), and for the shape earlier
// versions gave theirs (".<name>\x01tmp-XXXXXX"), whose leftovers are cleaned the same way.
bool isTemporaryName(std::string_view name);

// A complete, locked temporary in a folder, with its name there.
struct Temporary {
    UniqueFd fd;
    std::string name;
};

// Writes a temporary for the file fileName into the folder open as dirFd: it is created with
// createMode (the umask applies), `fill` gives it its content (and mode, owner, times as the
// writer wants), and only then does it get its name. `shownAs` names the file in error texts.
//
// `nameAtOnce`: when nothing stands at fileName and the temporary had no name while it was
// written, it is given fileName itself, complete, and needs no rename (its name then is
// fileName).
enum class NameAtOnce { No, WhenFree };
Result<Temporary> writeTemporary(int dirFd, const std::filesystem::path& shownAs, std::string_view fileName,
                                 mode_t createMode, const std::function<Status(int fd)>& fill,
                                 NameAtOnce nameAtOnce = NameAtOnce::No);

// Removes the temporary folder/name when no writer holds it any more; a temporary that is
// being written stays. False when nothing was removed.
bool removeLeftoverTemporary(const std::filesystem::path& folder, std::string_view name);

// Removes the leftover temporaries of the file fileName from its folder.
void removeLeftoversOf(const std::filesystem::path& folder, std::string_view fileName);

}  // namespace tovi
