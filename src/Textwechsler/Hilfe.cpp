/*
 * Prints the help screen. ZeigeHilfe builds each entry from the platform's switch character, the
 * program's file name and the default file names. It hands every entry to one HilfeSeite, which
 * keeps a running count of rows and pauses for a key before the window fills. The count starts at
 * 4, and an entry of several rows is one text whose rows are separated by CR LF.
 */
#include "TwKonsole/TwKonsole.h"
#include "Textwechsler/Textwechsler.h"
#include "platform/console.h"
#include "platform/system.h"
#include "rtl/paths.h"

namespace tw {

namespace {

// Writes one help text with paging: before the text that would reach the
// window's last two rows, a prompt waits for a key.
class HilfeSeite {
 public:
  void HilfeZeile(TextView text) {
    // A text without CR LF is one row and each CR LF pair adds one, e.g. the three-row switch
    // entries below count 3. The index skips the LF of a pair, and a lone CR or LF is not counted.
    int32_t zeilen = 1;
    for (size_t i = 0; i + 1 < text.size(); ++i)
      if (text[i] == u'\r' && text[i + 1] == u'\n') {
        ++zeilen;
        ++i;
      }
    Zeilenzahl += zeilen;
    // With KonHoehe 25 the prompt comes once the count reaches 23; without a console window
    // nothing ever pauses.
    if (!KonKeinFenster && Zeilenzahl >= int32_t(KonHoehe) - 2) {
      KonWrite(u"Taste drücken zum Fortsetzen...");
      KonReadKey();
      KonWrite(u"\r\n");
      // The text is written after the prompt, so the new page already holds its rows.
      Zeilenzahl = zeilen;
    }
    KonWriteLn(text);
  }

 private:
  int32_t Zeilenzahl = 4;
};

}  // namespace

void ZeigeHilfe(bool Piepton) {
  HilfeSeite seite;
  if (Piepton) platform::MessageBeep();
  const char16_t sw = platform::SwitchCharacter();
  // Prefixes the switch character, e.g. s(u"V") gives "-V" where that character is '-'.
  auto s = [sw](TextView rest) { return Text(1, sw) + Text(rest); };
  // Control characters are removed from the program's file name before it is shown.
  const Text programm = WithoutControls(ExtractFileName(platform::ProgramPath()));
  const Text ordner = platform::DefaultFilesFolderWord();

  seite.HilfeZeile(u"Dieses Programm ersetzt einen String aus einer Datei in Dateien.");
  seite.HilfeZeile(u"");
  seite.HilfeZeile(Format(u"Syntax: %s <Indatei> [%s] [%s] [%s] [%s] [%s] [%s|%s]",
                          {programm, s(u"E:Ersetzdatei"), s(u"G"), s(u"L:Logdatei"),
                           s(u"S:Suchdatei"), s(u"V"), s(u"?"), s(u"H")}));
  seite.HilfeZeile(u"");
  seite.HilfeZeile(Format(u"%s     =  Einzulesende Datei oder Wildcards (*?).", {u"Indatei"}));
  seite.HilfeZeile(Format(
      u"%s          =  In dieser Datei befindet sich der Ersetzungstext.\r\n"
      u"               Standardmäßig wird die Ersetzdatei \"%s\" im\r\n"
      u"               %s geladen.",
      {s(u"E"), ExtractFileName(Ersetzdatei), ordner}));
  seite.HilfeZeile(Format(u"%s          =  Groß-/Kleinschreibung beachten.", {s(u"G")}));
  seite.HilfeZeile(Format(
      u"%s          =  In diese Datei werden alle nicht veränderten Dateien gespeichert.\r\n"
      u"               Standardmäßig wird die Datei \"%s\" im\r\n"
      u"               %s angelegt.",
      {s(u"L"), ExtractFileName(Logdatei), ordner}));
  seite.HilfeZeile(Format(
      u"%s          =  In dieser Datei befindet sich der Suchtext.\r\n"
      u"               Standardmäßig wird die Suchdatei \"%s\" im\r\n"
      u"               %s geladen.",
      {s(u"S"), ExtractFileName(Suchdatei), ordner}));
  seite.HilfeZeile(Format(u"%s          =  Es werden auch Unterverzeichnisse durchsucht.", {s(u"V")}));
  seite.HilfeZeile(Format(u"%s oder %s  =  Zeigt diese Hilfe.", {s(u"?"), s(u"H")}));
  seite.HilfeZeile(u"");
  seite.HilfeZeile(Format(u"Beispiel1: %s %s %s %s",
                          {programm, platform::HelpExample1Path(), s(u"L:Belassene.txt"), s(u"G")}));
  seite.HilfeZeile(Format(u"Beispiel2: %s %s %s %s %s",
                          {programm, platform::HelpExample2Path(), s(u"E:Ersetztext.htm"),
                           s(u"S:Suchtext.htm"), s(u"V")}));
  seite.HilfeZeile(u"");
}

}  // namespace tw
