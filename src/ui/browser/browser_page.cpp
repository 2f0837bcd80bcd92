#include "ui/browser/browser_page.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>
#include <cmath>

#include "foundation/strsearch.h"
#include "server/text_extract.h"
#include "server/web_highlight.h"

namespace tw {

double NextZoom(double Current, int Direction) {
    if (Direction == 0 || !std::isfinite(Current)) return 1.0;
    // A small tolerance so that a factor the engine rounded still counts as its step.
    constexpr double kSame = 0.005;
    if (Direction > 0) {
        for (double Step : kZoomSteps)
            if (Step > Current + kSame) return Step;
        return std::end(kZoomSteps)[-1];
    }
    for (auto It = std::rbegin(kZoomSteps); It != std::rend(kZoomSteps); ++It)
        if (*It < Current - kSame) return *It;
    return kZoomSteps[0];
}

namespace {

QString Q(std::string_view S) { return QString::fromUtf8(S.data(), static_cast<qsizetype>(S.size())); }

// The style attribute of a highlight tag: the text between style=" and the closing quote.
QString StyleOf(std::string_view Tag) {
    constexpr std::string_view kStyle = "style=\"";
    const std::size_t From = Tag.find(kStyle);
    if (From == std::string_view::npos) return {};
    const std::size_t Start = From + kStyle.size();
    const std::size_t End = Tag.find('"', Start);
    return Q(Tag.substr(Start, End == std::string_view::npos ? std::string_view::npos : End - Start));
}

// Runs in the page: text nodes outside scripts, styles and form fields are split around each
// match of the words (letter case ignored; at one position the first word of the list wins)
// and every match goes into a <b> with its word's colours. Answers the number of matches.
constexpr const char* kHighlightBody = R"JS(
(function (words, styles, scroll) {
  var body = document.body;
  if (!body || !words.length) return 0;
  var skip = {SCRIPT: 1, STYLE: 1, NOSCRIPT: 1, TEXTAREA: 1, SELECT: 1, OPTION: 1, TITLE: 1};
  var lower = words.map(function (w) { return w.toLowerCase(); });
  var pattern = new RegExp(words.map(function (w) {
    return w.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  }).join('|'), 'gi');
  var nodes = [];
  var walker = document.createTreeWalker(body, NodeFilter.SHOW_TEXT, null);
  while (walker.nextNode()) nodes.push(walker.currentNode);
  var first = null, count = 0;
  nodes.forEach(function (node) {
    for (var p = node.parentNode; p && p !== body; p = p.parentNode)
      if (skip[p.nodeName] || (p.hasAttribute && p.hasAttribute('data-tw-highlight'))) return;
    var text = node.nodeValue, last = 0, m, parts = [];
    pattern.lastIndex = 0;
    while ((m = pattern.exec(text)) !== null) {
      if (!m[0].length) { pattern.lastIndex++; continue; }
      parts.push(document.createTextNode(text.slice(last, m.index)));
      var which = Math.max(0, lower.indexOf(m[0].toLowerCase()));
      var b = document.createElement('b');
      b.setAttribute('style', styles[which % styles.length]);
      b.setAttribute('data-tw-highlight', String(which));
      b.textContent = m[0];
      parts.push(b);
      if (!first) first = b;
      ++count;
      last = m.index + m[0].length;
    }
    if (!parts.length) return;
    parts.push(document.createTextNode(text.slice(last)));
    var parent = node.parentNode;
    parts.forEach(function (part) { parent.insertBefore(part, node); });
    parent.removeChild(node);
  });
  if (scroll && first) first.scrollIntoView();
  return count;
})
)JS";

}  // namespace

std::string HighlightScript(std::string_view SearchText, bool Scroll) {
    TQueryWords Split;
    SplitSearchQuery(SearchText, Split, false);
    QJsonArray Words;
    std::vector<std::string> Seen;
    for (const TQueryWord& W : Split) {
        if (Words.size() >= static_cast<qsizetype>(kMaxHighlightWords)) break;
        const std::string Lower = LowerAscii(W.Text);
        if (Lower.empty() || std::find(Seen.begin(), Seen.end(), Lower) != Seen.end()) continue;
        const QString Word = Q(W.Text);
        // Text that is not valid UTF-8 comes out with replacement characters; it can still only
        // be a string literal.
        Seen.push_back(Lower);
        Words.append(Word);
    }
    if (Words.isEmpty()) return {};
    QJsonArray Styles;
    for (std::string_view Tag : web::kHighlightTags) Styles.append(StyleOf(Tag));
    std::string Script = kHighlightBody;
    while (!Script.empty() && (Script.back() == '\n' || Script.back() == ' ')) Script.pop_back();
    Script += "(";
    Script += QJsonDocument(Words).toJson(QJsonDocument::Compact).toStdString();
    Script += ", ";
    Script += QJsonDocument(Styles).toJson(QJsonDocument::Compact).toStdString();
    Script += Scroll ? ", true);" : ", false);";
    return Script;
}

bool IsLocalBrowserAddress(std::string_view Address, int ServerPort) {
    const std::string Lower = LowerAscii(Address);
    if (Lower.starts_with("file://")) return true;
    if (ServerPort <= 0) return false;
    std::string Server = "http://127.0.0.1";
    if (ServerPort != 80) Server += ":" + std::to_string(ServerPort);
    Server += "/";
    return Lower.starts_with(Server);
}

bool MayOpenOutside(std::string_view Address) {
    const std::string Lower = LowerAscii(Address);
    std::string_view Rest;
    if (Lower.starts_with("http://"))
        Rest = std::string_view(Lower).substr(7);
    else if (Lower.starts_with("https://"))
        Rest = std::string_view(Lower).substr(8);
    else
        return false;
    if (Rest.empty() || Rest.front() == '/' || Rest.front() == '?' || Rest.front() == '#') return false;
    // No control character or blank: the address goes to another program whole.
    return std::none_of(Address.begin(), Address.end(),
                        [](char C) { return static_cast<unsigned char>(C) <= 0x20 || C == 0x7F; });
}

bool TCertificateExceptions::Allow(std::string_view Host) {
    const std::string Key = LowerAscii(Host);
    if (Key.empty()) return false;
    if (hosts_.contains(Key)) return true;
    if (hosts_.size() >= kMaxHosts) return false;
    hosts_.insert(Key);
    return true;
}

bool TCertificateExceptions::Allows(std::string_view Host) const {
    return !Host.empty() && hosts_.contains(LowerAscii(Host));
}

}  // namespace tw
