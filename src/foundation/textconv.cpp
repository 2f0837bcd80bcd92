#include "foundation/textconv.h"

namespace tw {

int HexDigitValue(char) { return -1; }
std::uint8_t HexPairToByte(std::string_view) { return 0; }
std::int32_t HexToIntDef(std::string_view, std::int32_t Default) { return Default; }
bool GetHeaderValueAt(std::string_view, std::string_view, std::ptrdiff_t&, std::string& Value) {
    Value.clear();
    return false;
}
std::string GetHeaderValueAt(std::string_view, std::string_view, std::ptrdiff_t&) { return {}; }
bool GetHeaderValue(std::string_view, std::string_view, std::string& Value) {
    Value.clear();
    return false;
}
std::string GetHeaderValue(std::string_view, std::string_view) { return {}; }
void TrimQuotes(std::string&) {}
std::string BoolToText(bool B) { return B ? "True" : "False"; }
std::string IntToStrSep(std::int32_t N) { return std::to_string(N); }
std::string Int64ToStrSep(std::int64_t N) { return std::to_string(N); }
std::string InsertThousandSeparators(std::string_view Digits) { return std::string(Digits); }
char ThousandSeparator() { return ','; }
void SetThousandSeparator(char) {}
std::string FirstLine(std::string_view S) { return std::string(S); }
std::string TrimTrailingZeros(std::string_view S) { return std::string(S); }
std::string PadLeft(std::string_view S, char, std::ptrdiff_t) { return std::string(S); }
std::string EncodeLineBreaks(std::string_view S) { return std::string(S); }
std::string DecodeLineBreaks(std::string_view S, bool) { return std::string(S); }
std::string BoolsToXO(std::initializer_list<bool>) { return {}; }
std::string BoolsToXO(const std::vector<bool>&) { return {}; }
void XOToBools(std::string_view, std::initializer_list<bool*>) {}
void XOToBools(std::string_view, std::span<bool* const>) {}
std::string IntsToCommaText(std::span<const std::int32_t>) { return {}; }
std::string IntsToCommaText(std::initializer_list<std::int32_t>) { return {}; }
void CommaTextToInts(std::string_view, std::span<std::int32_t>) {}
void CommaTextToIntPtrs(std::string_view, std::initializer_list<std::int32_t*>) {}
void CommaTextToIntPtrs(std::string_view, std::span<std::int32_t* const>) {}
std::string DoubleToByteText(double) { return {}; }
double ByteTextToDouble(std::string_view) { return 0; }
int AnsiCodePage() { return 1252; }
bool SetAnsiCodePage(int) { return false; }
std::string CodePageIconvName(int) { return {}; }
bool CodePageSupported(int) { return false; }
bool CodePageToWide(int, std::string_view, std::u16string& Out) {
    Out.clear();
    return false;
}
std::u16string CodePageToWide(int, std::string_view) { return {}; }
std::string WideToCodePage(int, std::u16string_view, char, bool*) { return {}; }
bool ConvertCodePage(int, int, std::string_view, std::string& Out) {
    Out.clear();
    return false;
}
std::string AnsiToUtf8(std::string_view S) { return std::string(S); }
std::string Utf8ToAnsi(std::string_view S) { return std::string(S); }
std::u16string AnsiToWide(std::string_view) { return {}; }
std::string WideToAnsi(std::u16string_view, char, bool*) { return {}; }
std::string Utf8ToAnsiSafe(std::string_view S) { return std::string(S); }
std::string CodePageToUtf8(int, std::string_view S) { return std::string(S); }
bool WideToAnsiByScript(const char*, std::ptrdiff_t, std::string& Out) {
    Out.clear();
    return false;
}
int ScriptCodePage(const char*, std::ptrdiff_t) { return 1252; }

}  // namespace tw
