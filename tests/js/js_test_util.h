// Helpers shared by the script interpreter tests: run a script on a fresh interpreter and read
// back globals, with the strings the hooks saw.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "js/interpreter.h"

namespace tw::js::jstest {

struct Script {
  TInterpret I;
  std::vector<std::pair<std::string, std::string>> Reported;  // (name, value) in order
  std::vector<std::string> HostReads;

  Script() {
    I.OnStringAssigned = [this](TInterpret&, const std::string& n, const std::string& v) {
      Reported.emplace_back(n, v);
    };
  }
  int Run(const std::string& source) { return I.Run(source); }
  TVart Global(const std::string& name) { return I.Global->Get(name); }
  // typeof-style kind and text of a global: "number:3", "string:abc", "undefined:undefined".
  std::string Show(const std::string& name) {
    TVart v = Global(name);
    const char* kind = "undefined";
    switch (v.Kind) {
      case TVartKind::vkNull: kind = "null"; break;
      case TVartKind::vkBoolean: kind = "boolean"; break;
      case TVartKind::vkString: kind = "string"; break;
      case TVartKind::vkNumber: kind = "number"; break;
      case TVartKind::vkObject: kind = "object"; break;
      default: break;
    }
    if (v.Kind == TVartKind::vkObject) return std::string(kind) + ":" + v.Obj->ClassName;
    return std::string(kind) + ":" + ToString(v).str();
  }
  bool WasReported(const std::string& name, const std::string& value) const {
    for (const auto& r : Reported)
      if (r.first == name && r.second == value) return true;
    return false;
  }
};

}  // namespace tw::js::jstest
