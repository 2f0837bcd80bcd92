// Form submissions reported by pages: see form_submit.h.
#include "ui/browser/form_submit.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QUrl>

#include "foundation/strsearch.h"

namespace tw {

namespace {

// Form addresses longer than this are not taken.
constexpr qsizetype kMaxActionChars = 16 * 1024;

// Line breaks as a form submission sends them: a lone CR or LF becomes CR LF.
std::string CrLf(std::string_view S) {
    std::string Out;
    Out.reserve(S.size());
    for (std::size_t I = 0; I < S.size(); ++I) {
        const char C = S[I];
        if (C == '\r') {
            Out += "\r\n";
            // Steps over the LF of a pair, so that "a\r\nb" keeps its single break; otherwise the
            // LF would be taken as a second one and give "a\r\n\r\nb".
            if (I + 1 < S.size() && S[I + 1] == '\n') ++I;
        } else if (C == '\n') {
            Out += "\r\n";
        } else {
            Out += C;
        }
    }
    return Out;
}

QUrl Bare(std::string_view Url) {
    return QUrl(QString::fromUtf8(Url.data(), qsizetype(Url.size())))
        .adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::NormalizePathSegments);
}

}  // namespace

// Submission is reset first and then filled as the checks pass, so after a false return it may
// hold part of a report; use it on true. The size is tested before the parser runs, which bounds
// the work a page can cause.
bool ReadFormSubmission(std::string_view Json, TFormSubmission& S, std::string& Error) {
    S = TFormSubmission();
    if (Json.size() > kMaxSubmitReportBytes) {
        Error = "The form's report is too long.";
        return false;
    }
    QJsonParseError Parse{};
    const QJsonDocument J = QJsonDocument::fromJson(QByteArray(Json.data(), qsizetype(Json.size())), &Parse);
    if (Parse.error != QJsonParseError::NoError || !J.isObject()) {
        Error = "The form's report is not readable.";
        return false;
    }
    const QJsonObject O = J.object();
    const QJsonValue Action = O.value(QLatin1String("action"));
    const QJsonValue Method = O.value(QLatin1String("method"));
    const QJsonValue Enctype = O.value(QLatin1String("enctype"));
    const QJsonValue Entries = O.value(QLatin1String("entries"));
    // These four must be there with the right type; "file" and "secrets" are optional and read
    // further down.
    if (!Action.isString() || !Method.isString() || !Enctype.isString() || !Entries.isArray() ||
        Action.toString().size() > kMaxActionChars || Enctype.toString().size() > 100) {
        Error = "The form's report is not readable.";
        return false;
    }
    S.Action = Action.toString().toStdString();
    // Lowered here because the tests below and in SubmissionNavigation compare exactly: "POST" has
    // to arrive there as "post".
    S.Method = LowerAscii(Method.toString().toStdString());
    S.Enctype = LowerAscii(Enctype.toString().toStdString());
    // "dialog" is a readable report too; SubmissionNavigation gives it no body.
    if (S.Method != "get" && S.Method != "post" && S.Method != "dialog") {
        Error = "The form's report names an unknown method.";
        return false;
    }
    const QJsonArray List = Entries.toArray();
    if (std::size_t(List.size()) > kMaxCapturedParts) {
        Error = "The form has too many fields to capture.";
        return false;
    }
    for (const QJsonValue& E : List) {
        const QJsonArray Pair = E.toArray();
        // One bad pair refuses the whole report: a body built without it would differ from what
        // the form sent. Order and repeated names are kept.
        if (!E.isArray() || Pair.size() != 2 || !Pair[0].isString() || !Pair[1].isString()) {
            Error = "The form's report is not readable.";
            return false;
        }
        S.Entries.emplace_back(Pair[0].toString().toStdString(), Pair[1].toString().toStdString());
    }
    // Anything but a JSON true, a missing key included, reads as false.
    S.HasFile = O.value(QLatin1String("file")).toBool();
    const QJsonValue Secrets = O.value(QLatin1String("secrets"));
    // A report without "secrets" is accepted and leaves SecretNames empty; once the key is there,
    // it must be an array within the limits.
    if (!Secrets.isUndefined()) {
        const QJsonArray Names = Secrets.toArray();
        if (!Secrets.isArray() || std::size_t(Names.size()) > kMaxReportSecretNames) {
            Error = "The form's report is not readable.";
            return false;
        }
        for (const QJsonValue& N : Names) {
            const std::string Name = N.toString().toStdString();
            if (!N.isString() || Name.size() > kMaxReportSecretNameBytes) {
                Error = "The form's report is not readable.";
                return false;
            }
            S.SecretNames.push_back(Name);
        }
    }
    return true;
}

bool SubmissionMatches(const TFormSubmission& S, std::string_view Url) {
    const QUrl A = Bare(S.Action), B = Bare(Url);
    return A.isValid() && !A.isEmpty() && A == B;
}

// The body and its type are cleared before any return, so nothing of an earlier navigation stays
// in Nav after a refusal or for a form without a body.
bool SubmissionNavigation(const TFormSubmission& S, TFormNavigation& Nav, std::string& Error) {
    Nav.Body.clear();
    Nav.ContentType.clear();
    if (S.Method != "post") return true;
    if (S.HasFile) {
        Error = "A form that uploads a file cannot be captured.";
        return false;
    }
    // Either kind ends up as urlencoded pairs, since the type set at the end does not depend on
    // Enctype; "text/plain" is refused here.
    if (S.Enctype != "application/x-www-form-urlencoded" && S.Enctype != "multipart/form-data") {
        Error = "The form sends data of a kind that cannot be captured.";
        return false;
    }
    std::string Pairs;
    for (const auto& [Name, Value] : S.Entries) {
        AppendFormPair(CrLf(Name), CrLf(Value), Pairs);
        // Tested after each pair, so a long form stops at the first pair that passes the limit; a
        // body of exactly the limit is taken.
        if (Pairs.size() > kMaxCapturedBodyBytes) {
            Error = "The form's data is too long to capture.";
            return false;
        }
    }
    // Nav gets the body last, once every pair has fitted.
    Nav.Body = std::move(Pairs);
    Nav.ContentType = "application/x-www-form-urlencoded";
    return true;
}

// The submit listener notes the pressed button, and the formdata listener, which runs after it,
// builds the report from the form's entry list. The button's formaction, formmethod and
// formenctype win over the form's own, but the button counts only if it belongs to that form. The
// top document sends through the web channel and holds up to 8 reports until the channel is open;
// a frame passes its report to the top document's function.
std::string FormSubmitHookScript() {
    // The first test keeps a second run in the same document from adding the listeners twice. A
    // file entry keeps its place with an empty value and sets "file", which makes
    // SubmissionNavigation refuse a POST. The 64 names under "secrets" are the same limit as
    // kMaxReportSecretNames, above which ReadFormSubmission would refuse the report.
    return R"JS(
(function () {
  if (window.__twFormHook) return;
  window.__twFormHook = true;
  var hook = null, waiting = [], send;
  if (window === window.top) {
    send = function (text) {
      if (hook) hook.report(text);
      else if (waiting.length < 8) waiting.push(text);
    };
    try {
      new QWebChannel(qt.webChannelTransport, function (channel) {
        hook = channel.objects.twFormHook || null;
        if (!hook) return;
        waiting.forEach(function (t) { hook.report(t); });
        waiting = [];
      });
    } catch (x) { return; }
    window.__twFormHookSend = send;
  } else {
    // A frame has no channel of its own: it reports through the top document's hook, which
    // it reaches only when both are of one origin (this world's globals are not the page's).
    send = function (text) {
      try { window.top.__twFormHookSend(text); } catch (x) {}
    };
  }
  var submitter = null, done = null;
  window.addEventListener('submit', function (e) { submitter = e.submitter || null; }, true);
  window.addEventListener('formdata', function (e) {
    var f = e.target, s = submitter && submitter.form === f ? submitter : null;
    submitter = null;
    // The engine builds a sent form's list more than once; the first one of a task is the
    // one sent (with the button that sent it).
    if (done === f) return;
    done = f;
    setTimeout(function () { done = null; }, 0);
    var r = { action: '', method: '', enctype: '', entries: [], file: false, secrets: [] };
    try {
      r.action = String(s && s.hasAttribute('formaction') ? s.formAction : f.action);
      r.method = String(s && s.hasAttribute('formmethod') ? s.formMethod : f.method);
      r.enctype = String(s && s.hasAttribute('formenctype') ? s.formEnctype : f.enctype);
      var it = e.formData.entries(), p;
      while (!(p = it.next()).done) {
        if (typeof p.value[1] === 'string') r.entries.push([String(p.value[0]), p.value[1]]);
        else { r.file = true; r.entries.push([String(p.value[0]), '']); }
      }
      Array.prototype.forEach.call(f.elements, function (el) {
        if (el.type === 'password' && el.name && r.secrets.length < 64 && r.secrets.indexOf(String(el.name)) < 0)
          r.secrets.push(String(el.name));
      });
    } catch (x) { return; }
    send(JSON.stringify(r));
  }, false);
})();
)JS";
}

}  // namespace tw
