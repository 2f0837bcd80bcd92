/*
 * Keeps a map from label name to text: seeded with the English defaults, overwritten from a
 * language file, read out with line breaks and arguments filled in. Load visits only names already
 * in the map, so a text given to Add afterwards stays untranslated. The stored texts keep "\n" as
 * two characters; Text converts it on each read.
 */
#include "setup/installer_texts.h"

#include "foundation/file_util.h"
#include "foundation/strsearch.h"
#include "foundation/textconv.h"
#include "platform/desktop_apps.h"
#include "platform/paths.h"

namespace tw {

namespace {

// Language files are a few hundred kilobytes at most.
constexpr std::int64_t kMaxLanguageFile = 4 << 20;

}  // namespace

TInstallerTexts::TInstallerTexts() {
    for (const InstallerText& t : kInstallerTexts) texts_[std::string(t.name)] = std::string(t.text);
}

void TInstallerTexts::Add(std::string_view name, std::string_view text) {
    texts_[std::string(name)] = std::string(text);
}

bool TInstallerTexts::Load(const std::filesystem::path& languageFile) {
    const std::string text = LoadFileHeadUtf8(ToInternalSpelling(languageFile), kMaxLanguageFile);
    // An empty file counts as unreadable too.
    if (text.empty()) return false;
    const KeyFile file = ParseKeyFile(text);
    const auto format = KeyFileValue(file, "Intl File 4.0", "Format");
    const bool utf8 = format && LowerAscii(TrimBlanks(*format)) == "utf8";
    for (auto& [name, value] : texts_) {
        if (const auto v = KeyFileValue(file, "dlgInstall", name + ".Caption"))
            value = utf8 ? *v : AnsiToUtf8(*v);
    }
    return true;
}

std::string TInstallerTexts::Text(std::string_view name) const {
    const auto it = texts_.find(name);
    if (it == texts_.end()) return {};
    return FastStringReplace(it->second, "\\n", "\n", rfReplaceAll);
}

std::string TInstallerTexts::Format(std::string_view name,
                                    std::initializer_list<std::string_view> args) const {
    const std::string text = Text(name);
    std::string out;
    auto arg = args.begin();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == 's') {
            // An argument is copied out and not scanned again, so a "%s" inside it stays as it is.
            // "%s Setup" without arguments gives " Setup".
            if (arg != args.end()) out += *arg++;
            ++i;
            continue;
        }
        out += text[i];
    }
    return out;
}

}  // namespace tw
