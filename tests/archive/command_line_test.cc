// The archiver command lines built for extraction and for comments.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "archive/comment_command.h"
#include "archive/extraction_command.h"
#include "archivers/extract_fixtures.h"
#include "dos/dos_test_folder.h"
#include "support/sfx_bytes.h"
#include "text/string_helpers.h"

namespace dwv {
namespace {

const std::string kNames = " FILE_ID.DIZ DESC.SDI";

// The type comes from the extension of the last path component only, so a
// folder or a name that merely holds a type's letters picks no archiver.
TEST(ExtractionCommandLine, ChoosesTheArchiverByTheExtensionOfTheName) {
  const std::string dir76(73, 'D');  // with "C:\" and "\" the folder is 77 long
  struct Case {
    std::string path;
    std::string line;
  };
  const Case cases[] = {
      {"C:\\FILES\\DEMO.ZIP", "pkunzip -o C:\\FILES\\DEMO.ZIP" + kNames},
      {"c:\\files\\march.zip", "pkunzip -o C:\\FILES\\MARCH.ZIP" + kNames},
      {"C:\\FILES\\OLD.ARC", "pkunpak -r C:\\FILES\\OLD.ARC" + kNames},
      {"C:\\ARC\\TOOLS.ARJ", "arj e -y C:\\ARC\\TOOLS.ARJ" + kNames},
      {"/srv/bbs/archive/GAMES.LZH", "lha e /m1 /c0 /n2 /s0 /SRV/BBS/ARCHIVE/GAMES.LZH" + kNames},
      {"C:\\ZIPS\\ART.PAK", "pak e /WA C:\\ZIPS\\ART.PAK" + kNames},
      {"C:\\ZIPS\\GAME.ZOO", "zoo xSO C:\\ZIPS\\GAME.ZOO" + kNames},
      // The types uploads come in today, after the six.
      {"C:\\FILES\\NEW.7Z", "7z e -y C:\\FILES\\NEW.7Z" + kNames},
      {"c:\\files\\new.rar", "unrar e -o+ C:\\FILES\\NEW.RAR" + kNames},
      {"/srv/bbs/src/tool.tgz", "tar -xzf /SRV/BBS/SRC/TOOL.TGZ" + kNames},
      {"C:\\FILES\\TOOL.TAR", "tar -xf C:\\FILES\\TOOL.TAR" + kNames},
      {"NEW.7Z", "7z e -y ..\\NEW.7Z" + kNames},
      {"UP\\NEW.RAR", "unrar e -o+ ..\\UP\\NEW.RAR" + kNames},
      {"my src/tool.tgz", "tar -xzf \"..\\MY SRC/TOOL.TGZ\"" + kNames},
      {"C:\\MY FILES\\T.TAR", "tar -xf \"C:\\MY FILES\\T.TAR\"" + kNames},
      // Other modern names are still no known type.
      {"C:\\FILES\\TOOL.GZ", ""},
      {"C:\\FILES\\TOOL.TAR.GZ", ""},
      {"C:\\FILES\\TOOL.TBZ", ""},
      {"C:\\FILES\\X.7", ""},
      {"C:\\FILES\\X.7ZZ", ""},
      {"C:\\FILES\\7Z", ""},
      // Relative paths are named from inside the scratch directory.
      {"FILES\\X.ARJ", "arj e -y ..\\FILES\\X.ARJ" + kNames},
      {"X.ZIP", "pkunzip -o ..\\X.ZIP" + kNames},
      // A blank or a redirection character would split or redirect the word.
      {"C:\\MY FILES\\X.PAK", "pak e /WA \"C:\\MY FILES\\X.PAK\"" + kNames},
      {"/srv/a<b/X.ZIP", "pkunzip -o \"/SRV/A<B/X.ZIP\"" + kNames},
      {"my files/x.zip", "pkunzip -o \"..\\MY FILES/X.ZIP\"" + kNames},
      // No known type: nothing runs.
      {"C:\\FILES\\README.TXT", ""},
      {"C:\\ZIPS\\README", ""},
      {"C:\\FILES.ZIP\\README", ""},
      {"C:\\FILES\\ZIP", ""},
      {"C:\\A\"B\\X.ZIP", ""},
      // The path is cut to 79 characters before its type is read.
      {"C:\\" + dir76 + "\\X.Z", ""},
      {"C:\\" + dir76 + "\\X.ZIP", ""},
      {"C:\\" + dir76 + "\\X.RAR", ""},
      {"C:\\" + dir76 + "\\X.7Z", ""},
      {"C:\\" + std::string(71, 'D') + "\\X.7Z", "7z e -y C:\\" + std::string(71, 'D') + "\\X.7Z" + kNames},
      {"C:\\" + std::string(70, 'D') + "\\X.ZIP",
       "pkunzip -o C:\\" + std::string(70, 'D') + "\\X.ZIP" + kNames},
  };
  for (const Case& c : cases) EXPECT_EQ(ExtractionCommandLine(Str255(c.path)).Str(), c.line) << c.path;
}

// A program gets the command line of the archive its bytes hold, read from
// the current directory's point of view (the scratch directory's, in a
// run: a relative path is named from one level down), or none at all.
TEST(ExtractionCommandLine, AProgramGetsTheCommandOfTheArchiveInsideIt) {
  dostest::TempDir folder;
  dostest::CwdGuard cwd;
  ASSERT_EQ(::mkdir((folder.path + "/WORK").c_str(), 0755), 0);
  dostest::WriteBytes(folder.path + "/zip.exe", testsupport::MzStub(900) + testsupport::ZipEndRecord());
  dostest::WriteBytes(folder.path + "/ARJ.EXE", testsupport::MzStub(900) + testsupport::ArjMainHeader());
  dostest::WriteBytes(folder.path + "/LHA.EXE",
                      testsupport::MzStub(900) + extracttest::Level0Lzh({{"FILE_ID.DIZ", "x"}}));
  dostest::WriteBytes(folder.path + "/PLAIN.EXE", testsupport::MzStub(900));
  ASSERT_EQ(::chdir((folder.path + "/WORK").c_str()), 0);
  struct Case {
    std::string path;
    std::string line;
  };
  const Case cases[] = {
      {"ZIP.EXE", "pkunzip -o ..\\ZIP.EXE" + kNames},
      {"arj.exe", "arj e -y ..\\ARJ.EXE" + kNames},
      {"LHA.EXE", "lha e /m1 /c0 /n2 /s0 ..\\LHA.EXE" + kNames},
      {"PLAIN.EXE", ""},
      {"MISSING.EXE", ""},
      {folder.path + "/WORK/../ARJ.EXE", "arj e -y " + UpperText(Str255(folder.path)).Str() + "/WORK/../ARJ.EXE" + kNames},
  };
  for (const Case& c : cases) EXPECT_EQ(ExtractionCommandLine(Str255(c.path)).Str(), c.line) << c.path;
}

TEST(CommentCommandLine, BuildsTheFourFormsAndNothingElse) {
  struct Case {
    std::string path;
    std::string file;
    bool insert;
    bool remove;
    std::string line;
  };
  const std::string long79 = "C:\\" + std::string(72, 'L') + ".ARJ";
  const Case cases[] = {
      {"C:\\FILES\\DEMO.ZIP", "", false, true, "pkzip -z C:\\FILES\\DEMO.ZIP<NUL"},
      {"C:\\FILES\\DEMO.ARJ", "", false, true, "arj f -zNUL C:\\FILES\\DEMO.ARJ"},
      {"C:\\FILES\\DEMO.ARJ", "NOTES.TXT", true, false, "arj f -zNOTES.TXT C:\\FILES\\DEMO.ARJ"},
      {"C:\\FILES\\DEMO.ZIP", "notes.txt", true, false, "pkzip -z C:\\FILES\\DEMO.ZIP<NOTES.TXT"},
      // Both flags: the insert forms.
      {"C:\\FILES\\DEMO.ZIP", "NOTES.TXT", true, true, "pkzip -z C:\\FILES\\DEMO.ZIP<NOTES.TXT"},
      // The type is the extension of the name, not a folder's letters.
      {"C:\\ARJ\\DEMO.ZIP", "", false, true, "pkzip -z C:\\ARJ\\DEMO.ZIP<NUL"},
      {"C:\\FILES\\ARJ\\README.TXT", "", false, true, ""},
      {"C:\\FILES\\DEMO.LZH", "", false, true, ""},
      {"C:\\FILES\\DEMO.7Z", "NOTES.TXT", true, false, ""},
      {"C:\\FILES\\DEMO.RAR", "", false, true, ""},
      {"C:\\FILES\\DEMO.TGZ", "", false, true, ""},
      {"C:\\FILES\\DEMO.TAR", "NOTES.TXT", true, false, ""},
      // Relative paths stay as they are: the comment runs in the start folder.
      {"FILES\\X.ZIP", "", false, true, "pkzip -z FILES\\X.ZIP<NUL"},
      // Upper-cased and trimmed.
      {"  c:\\x.zip\t", " n.txt ", true, false, "pkzip -z C:\\X.ZIP<N.TXT"},
      // Blanks are quoted, the comment file's too.
      {"C:\\MY FILES\\X.ZIP", "MY NOTE.TXT", true, false, "pkzip -z \"C:\\MY FILES\\X.ZIP\"<\"MY NOTE.TXT\""},
      {"C:\\MY FILES\\X.ARJ", "MY NOTE.TXT", true, false, "arj f -z\"MY NOTE.TXT\" \"C:\\MY FILES\\X.ARJ\""},
      // No option; insert without a comment file (arj would wait for the
      // keyboard); a line past 128 characters, whose cut could name another
      // archive.
      {"C:\\FILES\\DEMO.ZIP", "", false, false, ""},
      {"C:\\FILES\\DEMO.ARJ", "", true, true, ""},
      {long79, "C:\\" + std::string(60, 'N') + ".TXT", true, false, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CommentCommandLine(Str255(c.path), Str255(c.file), c.insert, c.remove).Str(), c.line) << c.path << " " << c.file;
}

}  // namespace
}  // namespace dwv
