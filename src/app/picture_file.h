#pragma once
// A picture written whole or not at all: the file is made in the target's folder under no name
// (or, where the file system cannot, a hidden temporary name) as soon as the target is known, so
// that an unwritable target is found before any work, and only a finished picture is given the
// target's name, in one rename. A picture abandoned, or a process killed, leaves the target as
// it was.

#include <string>

struct PictureTarget {
    std::string path;
    std::string folder;
    int descriptor = -1;
    std::string temporary; // the hidden name, where the file has one
};

// False with a message (one line, without the path) when path cannot be written: a missing
// folder, one the user may not write to, a directory, a device or a pipe in its place. A link to
// a file is followed: the file it names is the target.
bool OpenPictureTarget(const std::string &path, PictureTarget &target, std::string &error);

// Writes bytes and gives them the target's name.
bool CommitPicture(PictureTarget &target, const std::string &bytes, std::string &error);

// Removes what was made; the target is left as it was.
void AbandonPicture(PictureTarget &target);
