// The script interpreter: compiles a source text and runs it one instruction at a time.
//
// TInterpret owns the compiler, the global object with every built-in object (registered in its
// wall), the scope chain, the value stack, the completion state and a step counter with its
// limit. Run returns -1 when the text does not compile, -2 when the run ended with an error, -3
// when the step limit was reached, otherwise 1 when a call found something that is not a
// function (HostCallSeen) and 0 when not. Globals persist from one Run to the next.
//
// Errors cannot be caught by scripts: an error ends the innermost running function body (its
// call yields undefined and the caller goes on) or, at the top level, the run. When a body or run
// ends, the scope chain and the value stack go back to their depth at its entry, so an error
// inside "with" or "for-in" leaves nothing behind.
//
// Pages are outside input, and interpreters run on parser threads: the step limit bounds the
// work of one Run, the budget of the wall (value.h) bounds its memory, nesting is capped in the
// compiler and call depth in JSFunc::Call. A thread that runs scripts should have a stack of at
// least 8 MiB (kMaxTotalDepth nested calls of script functions). One interpreter is used by one
// thread at a time and takes no locks; several may run at once on different threads.
//
// Two hooks connect it to its owner: every string stored into a property or passed to something
// that is not a function reaches OnStringAssigned, and every host property the stub objects do
// not hold is asked of OnReadHostProperty (kind 3 string, 4 number, anything else: no answer).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "js/bytecode.h"
#include "js/compiler.h"
#include "js/host.h"
#include "js/object.h"
#include "js/scope.h"
#include "js/value.h"

namespace tw::js {

enum class TCompletionType : uint8_t { ctNormal = 0, ctThrow = 1 };

struct rcompletion {
  TCompletionType CompletionType = TCompletionType::ctNormal;
  TVart Value = TVart::Empty();
};

class TInterpret {
 public:
  using TStringAssigned =
      std::function<void(TInterpret& interp, const std::string& name, const std::string& value)>;
  using TReadHostProperty = std::function<void(TInterpret& interp, const std::string& name,
                                               uint8_t& kind, double& number, std::string& text)>;

  static constexpr int32_t kDefaultStepLimit = 2147483647;
  // Run results.
  static constexpr int kParseError = -1;
  static constexpr int kExecutionError = -2;
  static constexpr int kStepLimit = -3;

  TInterpret();
  ~TInterpret();
  TInterpret(const TInterpret&) = delete;
  TInterpret& operator=(const TInterpret&) = delete;

  int Run(const std::string& source);
  bool Execute(TByteCod& unit);
  TVart GetValue(const TVart& v);
  void PutValue(const TVart& target, const TVart& value);
  void InstantiateFunctions(TByteCod& unit);
  void InstantiateVariables(TByteCod& unit);
  // The same into a given scope object.
  void InstantiateFunctions(TByteCod& unit, TJSObject* scope);
  void InstantiateVariables(TByteCod& unit, TJSObject* scope);
  static TVart RunFunctionBody(JSGlobal* global, JSUserFunc* function, TArgs& args);
  bool HostPropertyRead(const std::string& name, TVart& out);
  void HostStringAssigned(const std::string& name, const TVart& value);
  // Charges work done inside a built-in (elements visited, regex nodes tried) to the step limit:
  // one step per kWorkPerStep units. Raises EjsRangeError "steps" once the limit is reached, so
  // the run ends as at the limit.
  static constexpr uint32_t kWorkPerStep = 16;
  void ChargeWork(uint64_t units);
  // Turns a caught exception into the error object of the matching constructor.
  TVart MakeErrorObject(EjsKind kind, const std::string& message);

  // Declared first: destroyed last, after everything that points into it.
  std::unique_ptr<TWall> Wall;
  TStackSymbolTable ScopeChain;
  std::unique_ptr<CParser> Compiler;
  TDataStack Stack;

  rcompletion Completion;
  bool HostCallSeen = false;
  TStringAssigned OnStringAssigned;
  TReadHostProperty OnReadHostProperty;
  JSGlobal* Global = nullptr;
  JSConstr* ErrorConstr = nullptr;
  JSConstr* EvalErrorConstr = nullptr;
  JSConstr* RangeErrorConstr = nullptr;
  JSConstr* ReferenceErrorConstr = nullptr;
  JSConstr* SyntaxErrorConstr = nullptr;
  JSConstr* TypeErrorConstr = nullptr;
  JSConstr* URIErrorConstr = nullptr;
  int32_t StepsDone = 0;
  int32_t StepLimit = kDefaultStepLimit;
  // Common runs of instructions (a loop test and branch, an assignment of a sum, an increment)
  // are carried out in one go when their operands are numbers in variables; each instruction
  // still counts as a step and the results are the same. Off: every instruction runs alone.
  bool FuseRuns = true;
  uint64_t WorkCarry = 0;

 private:
  // Runs the unit's instructions from its first until it ends, jumps outside itself, fails or
  // reaches the step limit. A function body (result given) also ends at oc_return, with the
  // returned value in result.
  void RunUnit(TByteCod& unit, TVart* result);
  // The entry an identifier instruction's cache names when it still names it (a read of it has
  // no side effect); null when the instruction has to look.
  TW_JS_HOT TPropEntry* CachedEntry(TByteCod::TIdentCache& c) {
    if (c.ChainId != ScopeChain.CurrentId() || c.Epoch != Global->ScopeEpoch) return CachedEntrySlow(c);
    if (!c.Slot) return nullptr;
    TPropEntry* e = c.Scope->AssignedProps.SameNameAt(c.Slot - 1, c.Name);
    return e && !(e->Attributes & paDeleted) ? e : nullptr;
  }
  TPropEntry* CachedEntrySlow(TByteCod::TIdentCache& cache);
  // Carries out the run of instructions that starts at pc in one go when its operands are
  // numbers (or plain values) in variables the identifier caches still name; false leaves the
  // instructions to run one by one. advance: the displacement from the run's last instruction.
  bool RunFused(TByteCod& unit, int pc, const TByteCod::TRun& run, int& advance, TVart* result);
  // Runs the instruction at pc by the general rules (advance: where the next one is).
  void StepGeneral(TByteCod& unit, int pc, int& advance);
  // A popped value with a reference resolved.
  TVart PopValue() {
    TVart v = Stack.Pop();
    if (v.Kind != TVartKind::vkReference) return v;
    return GetValue(v);
  }
  void DoCall(uint16_t n);
  void DoNew(uint16_t n);
  void DoForIn();
  // Stores the next name of the for-in loop; false when none is left.
  bool DoNext();
  void DoIdent(TByteCod& unit, int index);
  // Reads a reference on the stack in place: the value it names replaces it.
  void Resolve(TVart& entry);
  // Stores through a reference's slot hint when nothing else has to happen (no string involved,
  // an ordinary object, a writable entry that still holds the name); false: not done.
  bool StoreHinted(const TVart& ref, const TVart& value);
  TArgs PopArgs(uint16_t n);
  static constexpr size_t kArgPoolSize = 64;
  std::vector<TArgs> argPool_;
  // Activations of calls that ended with nothing left that can reach them, emptied for the next
  // calls (see RunFunctionBody).
  std::vector<JSActivate*> spareActivations_;
};

// Builds the global object with its built-ins (interpreter start-up).
void InitGlobals(TInterpret& interp);

}  // namespace tw::js
