#include "TwKonsole/TwKonsole.h"
#include "Textwechsler/Textwechsler.h"
#include "platform/console.h"
#include "platform/files.h"

namespace tw {

bool TextLaden(bool IsSuchdatei, Text& text) {
  text.clear();
  Arbeitsliste->Clear();
  const Text& pfad = IsSuchdatei ? Suchdatei : Ersetzdatei;
  const TextView art = DateiArt(IsSuchdatei);

  if (!platform::FileExists(pfad)) {
    platform::MessageBeep();
    KonWriteLn(Format(u"Die %s \"%s\" existiert nicht", {art, WithoutControls(pfad)}));
    return false;
  }
  KonWrite(Format(u"Lade %s \"%s\"...", {art, WithoutControls(pfad)}));
  try {
    Arbeitsliste->LoadFromFile(pfad);
    if (IsSuchdatei && Arbeitsliste->JoinedText().empty()) {
      platform::MessageBeep();
      KonWriteLn(u"Fehler!");
      KonWriteLn(u"Es ist kein Suchtext vorhanden!");
      return false;
    }
    // The loaded text is the file's content: joining adds a CR LF after the
    // last line, which is dropped when the file (without mark) had none.
    text = Arbeitsliste->JoinedText();
    if (!Arbeitsliste->LoadedWithMark() && !Arbeitsliste->LoadedEndedWithBreak() && text.size() >= 2)
      text.resize(text.size() - 2);
    Arbeitsliste->Clear();
    KonWriteLn(u"OK.");
    return true;
  } catch (...) {
    text.clear();
    platform::MessageBeep();
    KonWriteLn(u"Fehler!");
    KonWriteLn(Format(u"Die %s \"%s\" konnte nicht geladen werden!", {art, WithoutControls(pfad)}));
    return false;
  }
}

}  // namespace tw
