// Divides a command line into file arguments and switch arguments.
#pragma once

#include <bitset>
#include <vector>

#include "rtl/text.h"

namespace tw {

// A set of 8-bit character codes; a character above 255 is never a member.
using TCharSet = std::bitset<256>;

enum class SchalterPosition {
  Ueberall,         // a switch character starts a switch anywhere in an argument
  NurAmAnfang,      // only at the start of an argument (after trimming)
};

class TParamClass {
 public:
  // Divides Parameters; an empty array divides the process's own arguments
  // (joined with "|" and split there again).
  TParamClass(const std::vector<Text>& Parameters, const TCharSet& Parameterzeichen,
              bool ParameterInGbS, SchalterPosition position = SchalterPosition::Ueberall);

  // The Index-th entry counted from 1; the empty text out of range.
  Text Dateien(int Index) const { return GetDateien(Index); }
  Text Parameter(int Index) const { return GetParameter(Index); }
  int DateienCount() const { return int(FDateien.size()); }
  int ParameterCount() const { return int(FParameter.size()); }

 private:
  std::vector<Text> FDateien;
  std::vector<Text> FParameter;

  Text GetDateien(int Index) const;
  Text GetParameter(int Index) const;
  void Aufteilen(const std::vector<Text>& Teile, const TCharSet& Parameterzeichen,
                 bool ParameterInGbS, SchalterPosition position);
  void Ablegen(Text& Stueck, bool InParameter, bool ParameterInGbS);
};

// Befehlszeile itself when not empty; otherwise the process's arguments, each
// trimmed, the non-empty ones joined with "|".
Text ParameterVerbinden(TextView Befehlszeile);
// The maximal runs of characters other than "|" (empty fields dropped).
void ParameterTrennen(TextView Befehlszeile, std::vector<Text>& Teile);

}  // namespace tw
