#pragma once
// The main routines of the archiver stand-ins (see applet.h for the contract).

#include "archivers/applet.h"

namespace dwv::cmd {

// Extraction of named members into the current directory.
int PkunpakMain(const Args& args);  // pkunpak -r A NAMES
int ArjMain(const Args& args);      // arj e -y A NAMES, and the comment forms below
int LhaMain(const Args& args);      // lha e /m1 /c0 /n2 /s0 A NAMES
int PakMain(const Args& args);      // pak e /WA A NAMES
int PkunzipMain(const Args& args);  // pkunzip -o A NAMES
int ZooMain(const Args& args);      // zoo xSO A NAMES
// The same for today's types, over libarchive alone (no host archiver).
int SevenZipMain(const Args& args);  // 7z e -y A NAMES
int UnrarMain(const Args& args);     // unrar e -o+ A NAMES
int TarMain(const Args& args);       // tar -xzf A NAMES, tar -xf A NAMES

// Archive comments.
int PkzipMain(const Args& args);  // pkzip -z A, the comment on standard input
// arj f -zFILE A and arj f -zNUL A, handed over by ArjMain: `commentFile`
// is the text after -z (NUL, in any case, removes the comment).
int ArjCommentMain(const std::string& commentFile, const std::string& archive);

}  // namespace dwv::cmd
