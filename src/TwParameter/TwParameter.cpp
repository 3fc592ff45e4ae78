/*
 * Splits command-line arguments into file names and switches, keeping each group in its original
 * order. ParameterVerbinden joins the process arguments into a bar-separated line, and
 * ParameterTrennen cuts that line back into non-empty fields. TParamClass passes those fields, or
 * a given array, to Aufteilen, which cuts pieces at switch characters and files each piece through
 * Ablegen.
 */
#include "TwParameter/TwParameter.h"

#include "platform/system.h"

namespace tw {

namespace {

// The range check comes first because std::bitset::test throws for an index of 256 or more; a
// character such as 0x12F is simply no switch.
bool IstParameterzeichen(char16_t c, const TCharSet& set) { return c <= 255 && set.test(c); }

}  // namespace

Text ParameterVerbinden(TextView Befehlszeile) {
  if (!Befehlszeile.empty()) return Text(Befehlszeile);
  std::vector<Text> args = platform::CommandLineArguments();
  Text r;
  for (size_t i = 0; i < args.size(); ++i) {
    Text a = Trim(args[i]);
    if (a.empty()) continue;
    r += a;
    // The bar depends only on the index, so {"a", "  "} gives "a|". ParameterTrennen drops the
    // empty field this leaves.
    if (i + 1 < args.size()) r.push_back(u'|');
  }
  return r;
}

void ParameterTrennen(TextView Befehlszeile, std::vector<Text>& Teile) {
  Text zeile = Befehlszeile.empty() ? ParameterVerbinden(u"") : Text(Befehlszeile);
  Teile.clear();
  size_t i = 0;
  while (i < zeile.size()) {
    size_t j = zeile.find(u'|', i);
    if (j == Text::npos) j = zeile.size();
    // The j > i check skips empty fields: "||a" yields only "a".
    if (j > i) Teile.push_back(zeile.substr(i, j - i));
    i = j + 1;
  }
}

TParamClass::TParamClass(const std::vector<Text>& Parameters, const TCharSet& Parameterzeichen,
                         bool ParameterInGbS, SchalterPosition position) {
  if (Parameters.empty()) {
    std::vector<Text> teile;
    ParameterTrennen(u"", teile);
    Aufteilen(teile, Parameterzeichen, ParameterInGbS, position);
  } else {
    Aufteilen(Parameters, Parameterzeichen, ParameterInGbS, position);
  }
}

Text TParamClass::GetDateien(int Index) const {
  if (Index < 1 || Index > DateienCount()) return Text();
  return FDateien[size_t(Index - 1)];
}

Text TParamClass::GetParameter(int Index) const {
  if (Index < 1 || Index > ParameterCount()) return Text();
  return FParameter[size_t(Index - 1)];
}

void TParamClass::Ablegen(Text& Stueck, bool InParameter, bool ParameterInGbS) {
  Stueck = Trim(Stueck);
  if (!Stueck.empty()) {
    if (InParameter) {
      // Only the second character is upper-cased, so "/ex" becomes "/Ex" and a lone "/" stays as
      // it is.
      if (ParameterInGbS && Stueck.size() >= 2) Stueck[1] = UpperUnit(Stueck[1]);
      FParameter.push_back(Stueck);
    } else {
      FDateien.push_back(Stueck);
    }
  }
  Stueck.clear();
}

void TParamClass::Aufteilen(const std::vector<Text>& Teile, const TCharSet& Parameterzeichen,
                            bool ParameterInGbS, SchalterPosition position) {
  FDateien.clear();
  FParameter.clear();
  for (const Text& element : Teile) {
    Text Stueck;
    if (position == SchalterPosition::NurAmAnfang) {
      Stueck = Trim(element);
      bool schalter = !Stueck.empty() && IstParameterzeichen(Stueck[0], Parameterzeichen);
      Ablegen(Stueck, schalter, ParameterInGbS);
      continue;
    }
    bool InParameter = false;
    for (char16_t c : element) {
      // A switch character closes the current piece and starts a new one that includes it, so
      // "abc/v" files "abc" and "/V". Text after a switch stays in it: "a /v b" gives "a" and "/V
      // b".
      if (IstParameterzeichen(c, Parameterzeichen)) {
        Ablegen(Stueck, InParameter, ParameterInGbS);
        InParameter = true;
      }
      Stueck.push_back(c);
    }
    Ablegen(Stueck, InParameter, ParameterInGbS);
  }
}

}  // namespace tw
