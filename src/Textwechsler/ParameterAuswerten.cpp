/*
 * Reads the command line into the run settings. The switches set GrossKlein, Unterverzeichnisse
 * and the three file paths, and exactly one further argument is taken as Indatei. That path is
 * checked and expanded to an absolute folder plus a file name or mask. Every refusal prints a
 * message and records NichtBegonnen through Abgelehnt, while asking for help returns false without
 * recording an outcome.
 */
#include "TwDisk/TwDisk.h"
#include "TwKonsole/TwKonsole.h"
#include "TwParameter/TwParameter.h"
#include "Textwechsler/Textwechsler.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/system.h"
#include "rtl/paths.h"

namespace tw {

namespace {

// The rest of a switch after its two characters, one leading ":" removed.
Text SchalterWert(const Text& p) {
  // E.g. "-E:x.txt" and "-Ex.txt" give "x.txt", "-E" gives an empty text, and "-E::x" gives ":x".
  Text wert = p.size() > 2 ? p.substr(2) : Text();
  if (!wert.empty() && wert[0] == u':') wert.erase(0, 1);
  return wert;
}

TParamClass Befehlszeile() {
  TCharSet zeichen;
  zeichen.set(platform::SwitchCharacter());
  return TParamClass({}, zeichen, true,
                     platform::SwitchOnlyAtArgumentStart() ? SchalterPosition::NurAmAnfang
                                                           : SchalterPosition::Ueberall);
}

// A refusal: the run does not begin.
bool Abgelehnt() {
  AusgangMelden(Ausgang::NichtBegonnen);
  return false;
}

}  // namespace

bool VersionGefragt() {
  // Only where "-" starts switches; on Windows "--version" stays a file name.
  if (platform::SwitchCharacter() != u'-') return false;
  const TParamClass params = Befehlszeile();
  for (int i = 1; i <= params.ParameterCount(); ++i) {
    if (params.Parameter(i) == u"--version") return true;
  }
  return false;
}

bool ParameterAuswerten() {
  const char16_t sw = platform::SwitchCharacter();
  const TParamClass params = Befehlszeile();
  auto schalter = [sw](char16_t buchstabe) { return Text{sw, buchstabe}; };

  for (int i = 1; i <= params.ParameterCount(); ++i) {
    const Text p = params.Parameter(i);
    // Help ends the evaluation before any later argument is looked at; the outcome stays as it
    // was, and the run is not started.
    if (p == schalter(u'?') || p == schalter(u'H') || p == u"--help") {
      ZeigeHilfe(false);
      return false;
    }
    if (p == schalter(u'G')) {
      GrossKlein = true;
    } else if (p == schalter(u'V')) {
      Unterverzeichnisse = true;
    } else if (p.substr(0, 2) == schalter(u'E')) {
      Ersetzdatei = SchalterWert(p);
    } else if (p.substr(0, 2) == schalter(u'L')) {
      Logdatei = SchalterWert(p);
    } else if (p.substr(0, 2) == schalter(u'S')) {
      Suchdatei = SchalterWert(p);
    } else {
      ZeigeHilfe(true);
      KonWriteLn(Format(u"Der Parameter \"%s\" existiert nicht!", {WithoutControls(p)}));
      return Abgelehnt();
    }
  }

  // Arguments that are not switches are counted apart; zero of them or more than one is refused.
  if (params.DateienCount() == 0) {
    ZeigeHilfe(true);
    KonWriteLn(u"Es muss eine Indatei oder Wildcards angegeben werden!");
    return Abgelehnt();
  }
  if (params.DateienCount() > 1) {
    ZeigeHilfe(true);
    KonWriteLn(u"Es darf nur eine Indatei oder Wildcards angegeben werden!");
    return Abgelehnt();
  }

  // A relative path (also a default file, which lies in the current folder
  // on POSIX) needs the current folder; without it nothing may be touched.
  for (const Text& pfad : {params.Dateien(1), Suchdatei, Ersetzdatei, Logdatei}) {
    if (!platform::CanExpandFileName(pfad)) {
      platform::MessageBeep();
      KonWriteLn(u"Der aktuelle Ordner kann nicht bestimmt werden!");
      return Abgelehnt();
    }
  }

  // Expanded only after every path has passed the check above.
  Indatei = platform::ExpandFileName(params.Dateien(1));

  if (!LaufwerkBereit(Indatei)) {
    platform::MessageBeep();
    KonWriteLn(Format(u"Das Laufwerk %s ist nicht betriebsbereit!",
                      {WithoutControls(platform::DriveDisplayName(Indatei))}));
    return Abgelehnt();
  }

  const Text ordner = ExtractFilePath(Indatei);
  // An empty folder part skips the existence check.
  if (!ordner.empty() && !platform::DirectoryExists(ordner)) {
    platform::MessageBeep();
    KonWriteLn(Format(u"Der Ordner \"%s\" existiert nicht!", {WithoutControls(ordner)}));
    return Abgelehnt();
  }

  if (platform::DirectoryExists(Indatei)) Indatei = IncludeTrailingPathDelimiter(Indatei);
  if (ExtractFileName(Indatei).empty()) Indatei += u"*.*";
  return true;
}

}  // namespace tw
