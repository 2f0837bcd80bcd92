// Form texts: see form_text.h.
#include "ui/browser/form_text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QUrl>
#include <algorithm>

#include "foundation/strsearch.h"

namespace tw {

bool TFormDocument::operator==(const TFormDocument& Other) const {
    return Url == Other.Url && Forms == Other.Forms && Frames == Other.Frames;
}

namespace {

// A line is a mark only when it equals one of these as a whole; "x<Form>" is ordinary value text.
constexpr std::string_view kFormOpen = "<Form>", kFormClose = "</Form>";
constexpr std::string_view kValueOpen = "<Value>", kValueClose = "</Value>";
constexpr std::string_view kFrameOpen = "<Frame>", kFrameClose = "</Frame>";
// Lines with these keys are matched as a whole, key and value together, so the writer and
// TFormFiller must build them the same way, through OneLine.
constexpr std::string_view kNameKey = "Name=", kMethodKey = "StoredFormMethod=",
                           kActionKey = "StoredFormAction=", kUrlKey = "URL=";

bool IsMark(std::string_view Line) {
    return Line == kFormOpen || Line == kFormClose || Line == kValueOpen || Line == kValueClose ||
           Line == kFrameOpen || Line == kFrameClose;
}

// Names, methods and actions as one line: line breaks and the "links.dat" break bytes become
// blanks, the same on writing and on matching.
std::string OneLine(std::string_view S) {
    std::string R(S);
    for (char& C : R)
        if (C == '\r' || C == '\n' || C == '\x01' || C == '\x02') C = ' ';
    return R;
}

// Expects Type in lower case.
bool IsTextType(std::string_view Type) {
    return Type == "text" || Type == "textarea" || Type == "file" || Type == "password";
}

// The tag is compared in upper case, as ReadDocument stores it. An INPUT of another type, such as
// "hidden", is no text element: its record gets no value lines and it is not filled.
bool IsTextElement(const TFormElement& E) {
    return (E.Tag == "INPUT" || E.Tag == "TEXTAREA") && IsTextType(LowerAscii(E.Type));
}

bool IsToggle(const TFormElement& E) {
    const std::string T = LowerAscii(E.Type);
    return E.Tag == "INPUT" && (T == "checkbox" || T == "radio");
}

bool IsPassword(const TFormElement& E) { return LowerAscii(E.Type) == "password"; }

// A value split into its lines (CR LF, LF or CR ends a line).
std::vector<std::string> ValueLines(std::string_view V) {
    // Starts with one line, so an empty value still gives one empty line. That line tells a field
    // left empty from a record without a value, which FindValueRecord passes over. "a\r\nb" gives
    // "a" and "b".
    std::vector<std::string> Lines(1);
    for (std::size_t I = 0; I < V.size(); ++I) {
        if (V[I] == '\r' || V[I] == '\n') {
            if (V[I] == '\r' && I + 1 < V.size() && V[I + 1] == '\n') ++I;
            Lines.emplace_back();
        } else {
            Lines.back() += V[I];
        }
    }
    return Lines;
}

// The record is opened and closed for every element, with or without value lines. Unreadable
// elements, passwords and values that cannot be stored keep their name in the text, and the reader
// finds nothing to fill for them.
void WriteValueRecord(const TFormElement& E, std::vector<std::string>& L) {
    L.emplace_back(kValueOpen);
    L.push_back(std::string(kNameKey) + OneLine(E.Name));
    if (E.Readable) {
        if (IsTextElement(E)) {
            if (!IsPassword(E)) {
                std::vector<std::string> Lines = ValueLines(E.Value);
                // A value line equal to a mark would end its record early on reading, and the
                // bytes 1 and 2 are breaks in "links.dat". Such a value is left out whole rather
                // than changed: "a\n</Value>" writes no value lines.
                const bool Safe = std::none_of(Lines.begin(), Lines.end(), [](const std::string& S) {
                    return IsMark(S) || S.find_first_of("\x01\x02") != std::string::npos;
                });
                if (Safe) L.insert(L.end(), Lines.begin(), Lines.end());
            }
        } else if (IsToggle(E)) {
            // FillElement reads "-1" back as checked and "0" as not.
            L.emplace_back(E.Checked ? "-1" : "0");
        } else if (E.Tag == "SELECT") {
            if (E.Multiple) {
                // One index per line, so options 0 and 2 give the lines "0" and "2".
                for (int I : E.Selected) L.push_back(std::to_string(I));
            } else {
                L.push_back(std::to_string(E.SelectedIndex));
            }
        }
    }
    L.emplace_back(kValueClose);
}

// The name, method and action lines must directly follow "<Form>" in this order: FindFormRecord
// looks for them at the next three lines.
void WriteDocumentForms(const TFormDocument& D, std::vector<std::string>& L) {
    for (const TPageForm& F : D.Forms) {
        L.emplace_back(kFormOpen);
        L.push_back(std::string(kNameKey) + OneLine(F.Name));
        L.push_back(std::string(kMethodKey) + OneLine(F.Method));
        L.push_back(std::string(kActionKey) + OneLine(F.Action));
        for (const TFormElement& E : F.Elements) WriteValueRecord(E, L);
        L.emplace_back(kFormClose);
    }
}

void WriteFrameRecord(const TFormFrame& F, std::vector<std::string>& L) {
    L.emplace_back(kFrameOpen);
    L.push_back(std::string(kNameKey) + OneLine(F.Name));
    L.push_back(std::string(kUrlKey) + OneLine(F.Name));
    // The frame's own forms come before its sub-frames, because FindFormRecord stops at the first
    // frame mark and would not reach a form written after one.
    WriteDocumentForms(F.Document, L);
    for (const TFormFrame& Sub : F.Document.Frames) WriteFrameRecord(Sub, L);
    L.emplace_back(kFrameClose);
}

// The reading side: the lines of one form text and the plan being built.
class TFormFiller {
public:
    // The lines are views into Text, so Text must outlive the filler.
    TFormFiller(std::string_view Text, std::string RememberedHost)
        : Host_(std::move(RememberedHost)) {
        std::size_t Start = 0;
        // With "<=" a text that ends in a line break gets a last empty line. The loop ends because
        // the last line sets Start to one past the size.
        while (Start <= Text.size()) {
            std::size_t End = Text.find('\n', Start);
            if (End == std::string_view::npos) End = Text.size();
            std::string_view Line = Text.substr(Start, End - Start);
            // Takes the CR off, so that texts with CR LF and with plain LF give the same lines.
            if (!Line.empty() && Line.back() == '\r') Line.remove_suffix(1);
            L_.push_back(Line);
            Start = End + 1;
        }
    }

    // Pairs the page's forms with the records from Start on, up to the next frame mark. Path holds
    // the frame indexes down to this document and is empty for the top page. SameHost is handed on
    // to FillElement, which needs it for password fields.
    void FillDocumentForms(const TFormDocument& D, std::size_t Start, std::vector<int>& Path) {
        const bool SameHost = FormUrlHost(D.Url) == Host_;
        if (!SameHost && Path.empty()) return;  // the top page went elsewhere
        std::size_t P = Start;
        for (std::size_t F = 0; F < D.Forms.size(); ++F) {
            const TPageForm& Form = D.Forms[F];
            const std::string NameLine = std::string(kNameKey) + OneLine(Form.Name);
            const std::string MethodLine = std::string(kMethodKey) + OneLine(Form.Method);
            const std::string ActionLine = std::string(kActionKey) + OneLine(Form.Action);
            // P moves on with every match, so two forms with the same name, method and action take
            // the first and the second record.
            if (FindFormRecord(P, NameLine, MethodLine, ActionLine)) {
                FillFormElements(Form, int(F), P, SameHost, Path);
            } else {
                // The page may list its forms in another order. With records A, B and page forms
                // B, A, finding B moves P past A; the search for A then runs out, and this second
                // one from Start finds it. P stays at the end, so later forms come through here
                // too.
                std::size_t Q = Start;
                if (FindFormRecord(Q, NameLine, MethodLine, ActionLine))
                    FillFormElements(Form, int(F), Q, SameHost, Path);
            }
        }
    }

    // Looks for the frame's record among those at the level of Start, which is 0 for the page's
    // own frames and the parent's Name line for nested ones. Then it fills that frame's forms and
    // goes down into its sub-frames.
    void FillFrameForms(const TFormFrame& Frame, int Index, std::size_t Start,
                        std::vector<int>& Path) {
        const std::string NameLine = std::string(kNameKey) + OneLine(Frame.Name);
        std::size_t P = Start;
        while (P < L_.size()) {
            if (L_[P] == kFrameOpen) {
                if (P + 1 < L_.size() && L_[P + 1] == NameLine) break;
                // A frame of another name is passed with everything in it, so a nested frame that
                // happens to have the wanted name is not taken for this one.
                SkipFrameRecord(P);
                continue;
            }
            // This is the end of the parent's record: it holds no frame of this name.
            if (L_[P] == kFrameClose) return;
            ++P;
        }
        if (P >= L_.size()) return;
        // Path is shared by the whole recursion and copied into each action, so this push needs
        // its pop at the end.
        Path.push_back(Index);
        FillDocumentForms(Frame.Document, P + 1, Path);
        for (std::size_t I = 0; I < Frame.Document.Frames.size(); ++I)
            FillFrameForms(Frame.Document.Frames[I], int(I), P + 1, Path);
        Path.pop_back();
    }

    // The result, in the order in which the page's elements were matched; PlanFormFill moves it
    // out.
    std::vector<TFillAction> Actions;

private:
    // On success P is left on the record's Name line. On failure it stays where the search
    // stopped, at a frame mark or the end, which keeps forms of other frames out.
    bool FindFormRecord(std::size_t& P, const std::string& NameLine, const std::string& MethodLine,
                        const std::string& ActionLine) const {
        while (P < L_.size()) {
            const std::string_view Line = L_[P];
            if (Line == kFrameOpen || Line == kFrameClose) return false;
            if (Line == kFormOpen && P + 3 < L_.size() && L_[P + 1] == NameLine &&
                L_[P + 2] == MethodLine && L_[P + 3] == ActionLine) {
                // Leaving the "<Form>" line matters twice: the next search from P cannot find the
                // same record again, and FindValueRecord, which stops at a form mark, can start
                // from here.
                ++P;
                return true;
            }
            ++P;
        }
        return false;
    }

    // Searches within one form, as any form or frame mark ends it. P ends on the Name line of the
    // record found, so that a further element of the same name, such as the next radio button of a
    // group, gets the next record.
    bool FindValueRecord(std::size_t& P, const std::string& NameLine) const {
        while (P < L_.size()) {
            const std::string_view Line = L_[P];
            if (Line == kFrameOpen || Line == kFrameClose || Line == kFormOpen ||
                Line == kFormClose)
                return false;
            // A record whose Name line is directly followed by "</Value>" has no value and is
            // passed over.
            if (Line == kValueOpen && P + 2 < L_.size() && L_[P + 1] == NameLine &&
                L_[P + 2] != kValueClose) {
                ++P;
                return true;
            }
            ++P;
        }
        return false;
    }

    void FillFormElements(const TPageForm& Form, int FormIndex, std::size_t Start, bool SameHost,
                          const std::vector<int>& Path) {
        // Q goes forward through the form's records as the page's elements do. With user, password
        // and mail, the password record is empty, so its search runs Q to "</Form>"; mail is then
        // found by the second search, which begins at Start again.
        std::size_t Q = Start;
        for (std::size_t E = 0; E < Form.Elements.size(); ++E) {
            const TFormElement& El = Form.Elements[E];
            const std::string NameLine = std::string(kNameKey) + OneLine(El.Name);
            if (FindValueRecord(Q, NameLine)) {
                FillElement(El, FormIndex, int(E), Q, SameHost, Path);
            } else {
                std::size_t R = Start;
                if (FindValueRecord(R, NameLine)) FillElement(El, FormIndex, int(E), R, SameHost, Path);
            }
        }
    }

    // P is the record's Name line; its value lines follow up to "</Value>".
    void FillElement(const TFormElement& El, int FormIndex, int ElementIndex, std::size_t P,
                     bool SameHost, const std::vector<int>& Path) {
        std::vector<std::string_view> Values;
        for (std::size_t I = P + 1; I < L_.size() && L_[I] != kValueClose; ++I) {
            // A record without its closing line ends at the next mark instead of taking in the
            // records after it.
            if (IsMark(L_[I])) break;
            Values.push_back(L_[I]);
        }
        // From here on Values.front() exists. An element the page could not read is not written to
        // either.
        if (Values.empty() || !El.Readable) return;
        TFillAction A;
        A.FramePath = Path;
        A.Form = FormIndex;
        A.Element = ElementIndex;
        if (El.Tag == "SELECT") {
            if (El.Multiple) {
                A.Kind = TFillKind::SelectMany;
                for (std::string_view V : Values) {
                    const int N = Number(V);
                    // Lines that are no number come as -1 and fall out here with indexes past the
                    // list: for 3 options, "2", "0", "7" and "x" leave 2 and 0.
                    if (N >= 0 && N < El.OptionCount) A.Indexes.push_back(N);
                }
                // Sorted first, since unique drops equal neighbours only.
                std::sort(A.Indexes.begin(), A.Indexes.end());
                A.Indexes.erase(std::unique(A.Indexes.begin(), A.Indexes.end()), A.Indexes.end());
            } else {
                A.Kind = TFillKind::SelectOne;
                A.Index = Number(Values.front());
                // The page's list may have become shorter: a stored 4 on a list of 3 options
                // becomes -1, no selection.
                if (A.Index >= El.OptionCount) A.Index = -1;
            }
        } else if (IsTextElement(El)) {
            // WriteValueRecord stores no password, but a text that holds one anyway must not bring
            // it to another host.
            if (IsPassword(El) && !SameHost) return;
            A.Kind = TFillKind::Text;
            // Puts back together what ValueLines split, with CR LF between the lines: a value
            // "a\nb" returns as "a\r\nb".
            for (std::size_t I = 0; I < Values.size(); ++I) {
                if (I) A.Text += "\r\n";
                A.Text += Values[I];
            }
        } else if (IsToggle(El)) {
            A.Kind = TFillKind::Checked;
            // Besides the "-1" that WriteValueRecord writes, "true" in any case counts as checked;
            // other values clear the box.
            A.Checked = Values.front() == "-1" || LowerAscii(Values.front()) == "true";
        } else {
            return;
        }
        Actions.push_back(std::move(A));
    }

    // From a "<Frame>" line to the line after its "</Frame>" (or the end).
    void SkipFrameRecord(std::size_t& P) const {
        // Counts nested frames, so that an inner "</Frame>" does not end the skip: two frames, one
        // inside the other, count 1, 2, 1, 0. P must stand on a "<Frame>" line at the call.
        int Depth = 0;
        while (P < L_.size()) {
            if (L_[P] == kFrameOpen) ++Depth;
            else if (L_[P] == kFrameClose && --Depth == 0) {
                ++P;
                return;
            }
            ++P;
        }
    }

    // A decimal number of the value line; -1 when it is none.
    static int Number(std::string_view V) {
        // Nine characters at most keep N within an int: the largest value is 999999999.
        if (V.empty() || V.size() > 9) return -1;
        int N = 0;
        std::size_t I = 0;
        const bool Negative = V[0] == '-';
        if (Negative) I = 1;
        if (I == V.size()) return -1;
        for (; I < V.size(); ++I) {
            if (V[I] < '0' || V[I] > '9') return -1;
            N = N * 10 + (V[I] - '0');
        }
        // Negative numbers are read through to check their digits, but come out as -1 whatever
        // their value.
        return Negative ? -1 : N;
    }

    std::string Host_;
    std::vector<std::string_view> L_;
};

// ---- Page reports ---------------------------------------------------------------------------

std::string Str(const QJsonObject& O, const char* Key) {
    // A missing key or a value that is no string gives an empty text.
    return O.value(QLatin1String(Key)).toString().toStdString();
}

int Int(const QJsonObject& O, const char* Key, int Default) {
    const QJsonValue V = O.value(QLatin1String(Key));
    if (!V.isDouble()) return Default;
    const double D = V.toDouble();
    // The range is tested before the conversion, as turning a double that does not fit into an int
    // is undefined. Written as a negation, the test turns away NaN too. A fraction within the
    // range is cut: 2.7 gives 2.
    if (!(D >= -1.0 && D <= double(kMaxReportOptions))) return Default;
    return int(D);
}

// Reads leniently: parts of the wrong type become empty values instead of an error. Depth counts
// the levels of this branch, while Frames is one count for the whole report, shared by all calls.
void ReadDocument(const QJsonObject& O, TFormDocument& D, int Depth, std::size_t& Frames) {
    D.Url = Str(O, "url");
    const QJsonArray Forms = O.value(QLatin1String("forms")).toArray();
    for (const QJsonValue& FV : Forms) {
        // Forms past the limit are dropped from the end, and the same goes for elements. Those
        // kept hold their positions, which FormFillScript later uses as indexes into the page.
        if (D.Forms.size() >= kMaxReportForms) break;
        const QJsonObject FO = FV.toObject();
        TPageForm F;
        F.Name = Str(FO, "name");
        F.Method = Str(FO, "method");
        F.Action = Str(FO, "action");
        for (const QJsonValue& EV : FO.value(QLatin1String("elements")).toArray()) {
            if (F.Elements.size() >= kMaxReportElements) break;
            const QJsonObject EO = EV.toObject();
            TFormElement E;
            E.Name = Str(EO, "name");
            // IsTextElement, IsToggle and the SELECT tests compare the tag in upper case.
            E.Tag = UpperAscii(Str(EO, "tag"));
            E.Type = LowerAscii(Str(EO, "type"));
            E.Value = Str(EO, "value");
            E.Checked = EO.value(QLatin1String("checked")).toBool();
            E.Multiple = EO.value(QLatin1String("multiple")).toBool();
            E.OptionCount = std::max(0, Int(EO, "options", 0));
            E.SelectedIndex = Int(EO, "selectedIndex", -1);
            // Needs OptionCount from above: an index outside the list becomes -1, no selection.
            if (E.SelectedIndex >= E.OptionCount) E.SelectedIndex = -1;
            for (const QJsonValue& SV : EO.value(QLatin1String("selected")).toArray()) {
                if (E.Selected.size() >= kMaxReportOptions) break;
                const double N = SV.toDouble(-1);
                if (N >= 0 && N < E.OptionCount) E.Selected.push_back(int(N));
            }
            std::sort(E.Selected.begin(), E.Selected.end());
            E.Selected.erase(std::unique(E.Selected.begin(), E.Selected.end()), E.Selected.end());
            // Without "ok" the element counts as readable. An unreadable one is still added,
            // because leaving it out would shift the index of every element after it.
            E.Readable = !EO.contains(QLatin1String("ok")) || EO.value(QLatin1String("ok")).toBool();
            F.Elements.push_back(std::move(E));
        }
        D.Forms.push_back(std::move(F));
    }
    if (Depth >= kMaxReportFrameDepth) return;
    for (const QJsonValue& FrV : O.value(QLatin1String("frames")).toArray()) {
        if (Frames >= kMaxReportFrames) break;
        // Counted before going down, so that nested frames count against the same limit. A frame
        // without readable content is added as well, which keeps the indexes in FramePath right.
        ++Frames;
        const QJsonObject FrO = FrV.toObject();
        TFormFrame Fr;
        Fr.Name = Str(FrO, "name");
        ReadDocument(FrO.value(QLatin1String("doc")).toObject(), Fr.Document, Depth + 1, Frames);
        D.Frames.push_back(std::move(Fr));
    }
}

}  // namespace

std::string FormUrlHost(std::string_view Url) {
    const QUrl U(QString::fromUtf8(Url.data(), qsizetype(Url.size())));
    return U.host().toLower().toStdString();
}

// Lines are joined with CR LF and none follows the last. A page without forms and frames gives an
// empty text, which PlanFormFill and TPendingFormFill take as nothing to fill.
std::string WriteFormText(const TFormDocument& Document) {
    std::vector<std::string> L;
    WriteDocumentForms(Document, L);
    for (const TFormFrame& F : Document.Frames) WriteFrameRecord(F, L);
    std::string Text;
    for (std::size_t I = 0; I < L.size(); ++I) {
        if (I) Text += "\r\n";
        Text += L[I];
    }
    return Text;
}

// Matches the text against a fresh report of the page and answers the values to set, addressed by
// frame, form and element position. They hold as long as the page keeps these positions, so run
// the fill script on the page the report came from.
std::vector<TFillAction> PlanFormFill(std::string_view Text, std::string_view RememberedUrl,
                                      const TFormDocument& Page) {
    if (Text.empty() || Text.size() > kMaxFormTextBytes) return {};
    TFormFiller Filler(Text, FormUrlHost(RememberedUrl));
    std::vector<int> Path;
    Filler.FillDocumentForms(Page, 0, Path);
    // FillDocumentForms leaves silently when the top page is on another host, so the test is
    // repeated here to keep the frames from being filled as well.
    if (FormUrlHost(Page.Url) == FormUrlHost(RememberedUrl))
        for (std::size_t I = 0; I < Page.Frames.size(); ++I)
            Filler.FillFrameForms(Page.Frames[I], int(I), 0, Path);
    return std::move(Filler.Actions);
}

// Refuses what is too long, no JSON or not an object at the top. Anything odd inside the object
// passes and is read as empty by ReadDocument.
bool ReadFormReport(std::string_view Json, TFormDocument& Document, std::string& Error) {
    Document = TFormDocument();
    if (Json.size() > kMaxFormReportBytes) {
        Error = "The page's form report is too long.";
        return false;
    }
    QJsonParseError Parse{};
    const QJsonDocument J =
        QJsonDocument::fromJson(QByteArray(Json.data(), qsizetype(Json.size())), &Parse);
    if (Parse.error != QJsonParseError::NoError || !J.isObject()) {
        Error = "The page's form report is not readable: " + Parse.errorString().toStdString();
        return false;
    }
    std::size_t Frames = 0;
    ReadDocument(J.object(), Document, 0, Frames);
    return true;
}

TRememberedLink RememberedPage(std::string Title, std::string Url, const TFormDocument& Page) {
    TRememberedLink L;
    L.Caption = std::move(Title);
    L.Url = std::move(Url);
    L.Description = WriteFormText(Page);
    return L;
}

// Replaces a fill still waiting, so the last page chosen wins.
void TPendingFormFill::Set(std::string Url, std::string Text) {
    Url_ = std::move(Url);
    Text_ = std::move(Text);
}

// Hands the fill out once. An empty text means that nothing waits, whatever the address is.
bool TPendingFormFill::Take(std::string& Url, std::string& Text) {
    if (Text_.empty()) return false;
    Url = std::move(Url_);
    Text = std::move(Text_);
    // A moved-from string has no specified content. Without clearing Text_, a later call could
    // hand out a fill again.
    Url_.clear();
    Text_.clear();
    return true;
}

// The keys must stay the ones ReadDocument reads. Where reading throws, a placeholder goes into
// the list: an element with "ok" false, or an empty document for a frame whose content the script
// may not reach. So the position in each list stays the position in the page.
std::string FormReportScript() {
    return R"JS((function () {
  function element(e) {
    var r = { name: '', tag: '', type: '', ok: true };
    try {
      r.name = String(e.name || '');
      r.tag = String(e.tagName || '');
      r.type = String(e.type || '');
      if (r.tag === 'SELECT') {
        r.multiple = !!e.multiple;
        r.options = e.options.length;
        r.selectedIndex = e.selectedIndex;
        r.selected = [];
        for (var i = 0; i < e.options.length; i++) if (e.options[i].selected) r.selected.push(i);
      } else {
        r.value = String(e.value === undefined || e.value === null ? '' : e.value);
        r.checked = !!e.checked;
      }
    } catch (x) { r.ok = false; }
    return r;
  }
  function doc(d) {
    var r = { url: String(d.URL || ''), forms: [], frames: [] };
    for (var f = 0; f < d.forms.length; f++) {
      var form = d.forms[f], o = { name: '', method: '', action: '', elements: [] };
      try {
        o.name = String(form.getAttribute('name') || '');
        o.method = String(form.method || '');
        o.action = String(form.action || '');
      } catch (x) {}
      for (var i = 0; i < form.elements.length; i++) o.elements.push(element(form.elements[i]));
      r.forms.push(o);
    }
    var w = d.defaultView;
    for (var k = 0; w && k < w.frames.length; k++) {
      try { r.frames.push({ name: String(w.frames[k].name || ''), doc: doc(w.frames[k].document) }); }
      catch (x) { r.frames.push({ name: '', doc: { url: '', forms: [], frames: [] } }); }
    }
    return r;
  }
  return JSON.stringify(doc(document));
})())JS";
}

// Each action becomes an object with its path, form and element and one value key; the script
// picks what to set by which key is present, so a new kind needs a key here and a branch there.
std::string FormFillScript(const std::vector<TFillAction>& Actions) {
    QJsonArray List;
    for (const TFillAction& A : Actions) {
        QJsonObject O;
        QJsonArray Path;
        for (int I : A.FramePath) Path.append(I);
        O.insert(QStringLiteral("path"), Path);
        O.insert(QStringLiteral("form"), A.Form);
        O.insert(QStringLiteral("element"), A.Element);
        switch (A.Kind) {
            case TFillKind::Text:
                O.insert(QStringLiteral("text"), QString::fromStdString(A.Text));
                break;
            case TFillKind::Checked: O.insert(QStringLiteral("checked"), A.Checked); break;
            case TFillKind::SelectOne: O.insert(QStringLiteral("index"), A.Index); break;
            case TFillKind::SelectMany: {
                QJsonArray Ix;
                for (int I : A.Indexes) Ix.append(I);
                O.insert(QStringLiteral("indexes"), Ix);
                break;
            }
        }
        List.append(O);
    }
    // The list goes into the script as a JSON literal, whose escaping keeps quotes and line breaks
    // of a value inside its string.
    const std::string Data = QJsonDocument(List).toJson(QJsonDocument::Compact).toStdString();
    // Each action has its own try, so one that no longer fits the page does not stop the others.
    // Selects also get a change event, for page scripts that react to a choice. For a multiple
    // select every option is set, which clears those not listed.
    return "(function (actions) {\n"
           "  actions.forEach(function (a) {\n"
           "    try {\n"
           "      var w = window;\n"
           "      a.path.forEach(function (i) { w = w.frames[i]; });\n"
           "      var e = w.document.forms[a.form].elements[a.element];\n"
           "      if ('text' in a) e.value = a.text;\n"
           "      else if ('checked' in a) e.checked = a.checked;\n"
           "      else if ('index' in a) { e.selectedIndex = a.index; e.dispatchEvent(new Event('change', {bubbles: true})); }\n"
           "      else if ('indexes' in a) {\n"
           "        for (var i = 0; i < e.options.length; i++) e.options[i].selected = a.indexes.indexOf(i) >= 0;\n"
           "        e.dispatchEvent(new Event('change', {bubbles: true}));\n"
           "      }\n"
           "    } catch (x) {}\n"
           "  });\n"
           "})(" +
           Data + ");";
}

}  // namespace tw
