/*
 * Builds the browser objects a script sees and passes what it does with them to the interpreter.
 * Reads go through the objects' own lookup first and then, for host objects, to the interpreter
 * under a dotted path; assignments to the window's location and the arguments of host functions
 * are reported as strings. InitHostObjects wires the stubs together and takes the prototypes from
 * the global object, so those must be set before it runs.
 */
#include "js/host.h"

#include "js/interpreter.h"

namespace tw::js {

JSHost::JSHost(JSGlobal* global, JSHost* parent, std::string hostName)
    : TJSObject(global, global ? global->ObjectPrototype : nullptr),
      HostName(std::move(hostName)),
      HostParent(parent) {
  Traits |= otHost;
  ClassName = HostName;
}

// Names are put in front while walking up the parents, so location under window gives
// "window.location". The guard stops after 64 parents, which also ends the walk if the links form
// a loop.
std::string JSHost::HostPath() const {
  std::string path = HostName;
  int guard = 0;
  for (const JSHost* p = HostParent; p && guard < 64; p = p->HostParent, ++guard)
    path = p->HostName + "." + path;
  return path;
}

TVart JSHost::Get(const std::string& name) {
  if (HasProperty(name)) return TJSObject::Get(name);
  TVart v;
  // Asked only for names not held here, so a defined property hides the hook's answer. When the
  // hook declines, the ordinary lookup decides the result.
  if (Global && Global->ReadHost(HostPath() + "." + name, v)) return v;
  return TJSObject::Get(name);
}

JSGlobal::JSGlobal(TInterpret* interpreter, TWall* wall) : JSHost(nullptr, nullptr, "window") {
  // The base constructor was given a null global because this object is the global; the link is
  // made here.
  Global = this;
  Interpreter = interpreter;
  Wall = wall;
  SetPrototype(nullptr);
  DefineProperty("NaN", TVart::Number(NaNValue), paKept);
  DefineProperty("Infinity", TVart::Number(PosInfinity), paKept);
  DefineProperty("undefined", TVart::Undefined(), paKept);
}

void JSGlobal::Put(const std::string& name, const TVart& value, uint8_t attributes) {
  if (name == "location") {
    // Nothing is stored, so the location object stays in place after a script assigns a URL to it.
    ReportString("window.location.href", value);
    return;
  }
  TJSObject::Put(name, value, attributes);
}

void JSGlobal::ReportString(const std::string& name, const TVart& value) {
  if (Interpreter) Interpreter->HostStringAssigned(name, value);
}

bool JSGlobal::ReadHost(const std::string& dottedName, TVart& out) {
  return Interpreter && Interpreter->HostPropertyRead(dottedName, out);
}

void JSGlobal::InitHostObjects() {
  auto* hf = New<bi_hostFunc>(this, 0, 0, std::string("hf"));
  DefineProperty("window", TVart::Object(this), paHidden);
  DefineProperty("self", TVart::Object(this), paHidden);

  // This one object is also document.location and the location of the frames placeholder, so an
  // unheld href is asked for as "window.location.href" through each of them.
  auto* location = New<JSHost>(this, this, std::string("location"));
  location->DefineProperty("toString", TVart::Object(New<bi_hltoString>(this, 0, 0, std::string("toString"))), paHidden);
  DefineProperty("location", TVart::Object(location), paHidden);

  auto* document = New<JSHost>(this, this, std::string("document"));
  document->DefineProperty("location", TVart::Object(location), paHidden);
  document->DefineProperty("parentWindow", TVart::Object(this), paHidden);
  for (const char* name : {"all", "anchors", "applets", "childNodes", "children", "embeds", "forms",
                           "frames", "images", "links", "scripts", "styleSheets"}) {
    auto* c = New<JSCollection>(this);
    c->Placeholder = New<TJSObject>(this, ObjectPrototype);
    c->Put("length", TVart::Number(0));
    if (std::string(name) == "frames")
      c->Placeholder->DefineProperty("location", TVart::Object(location), paHidden);
    document->DefineProperty(name, TVart::Object(c), paHidden);
  }
  DefineProperty("document", TVart::Object(document), paHidden);
  DefineProperty("parent", TVart::Object(document), paHidden);

  for (const char* name : {"event", "history", "navigator", "screen"})
    DefineProperty(name, TVart::Object(New<JSHost>(this, this, std::string(name))), paHidden);
  // Must follow the loop above, which defines navigator; this makes both names refer to one
  // object.
  DefineProperty("clientInformation", Get("navigator"), paHidden);

  for (const char* name :
       {"alert", "attachEvent", "blur", "clearInterval", "clearTimeout", "close", "confirm",
        "detachEvent", "execScript", "focus", "moveBy", "moveTo", "navigate", "open", "print",
        "prompt", "resizeBy", "resizeTo", "scroll", "scrollBy", "scrollTo", "setInterval",
        "setTimeout", "show", "showHelp", "showModalDialog", "showModelessDialog"})
    DefineProperty(name, TVart::Object(hf), paHidden);
}

JSCollection::JSCollection(JSGlobal* global) : TJSObject(global, global->ArrayPrototype) {
  ClassName = "Collection";
  PlainPuts = false;
}

TVart JSCollection::Get(const std::string& name) {
  if (HasProperty(name) || !Placeholder) return TJSObject::Get(name);
  return TVart::Object(Placeholder);
}

void JSCollection::Put(const std::string& name, const TVart& value, uint8_t) {
  ArrayPut(this, name, value);
}

TVart bi_hostFunc::Execute(TArgs& args) {
  size_t n = ArgCount(args);
  // Element 0 is skipped: with a count of 2, elements 1 and 2 are reported, in that order.
  for (size_t i = 1; i <= n && i < args.size(); ++i)
    Global->ReportString("HostFunction", TVart::String(ToString(args[i])));
  return TVart{};
}

TVart bi_hltoString::Execute(TArgs&) {
  TJSObject* self = Global->ThisValue ? Global->ThisValue : Global;
  return TVart::String(ToString(self->Get("href")));
}

}  // namespace tw::js
