// libFuzzer entry for the run-time compiler: source text through the lexer, the parser, the tree
// checks and the bytecode generator (whose output the verifier then proves). The first byte picks a
// program or an expression. Build with -DQV_FUZZ=ON and clang; scripts/fuzz runs it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/entry.h"
#include "bindings/registry.h"
#include "foundation/command_line.h"
#include "script/code.h"
#include "script/error.h"
#include "script/generator.h"
#include "script/vm.h"

namespace {

bool Prepared() {
    RunHooks hooks = Entry_DefaultRunHooks();
    if (hooks.initSubsystems) hooks.initSubsystems();
    InitQVLFunctions(); // the built-in functions the source may call
    VM_Init();
    g_CommandLine.bytecodeMachine = 1;
    Code_InstallCompiler();
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = Prepared();
    (void)ready;
    if (size < 1 || size > (1u << 16)) return 0;
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    CCode* code = CCode::FromSource(text.c_str(), (data[0] & 1) != 0);
    code->Compile((data[0] & 1) ? "Constant.0" : "Script.fuzz");
    delete code;
    // Code the generator writes must always pass the verifier: a refusal is a finding. (The report
    // quotes the source, so a source holding the message itself proves nothing.)
    constexpr const char* kRefused = "generated code is damaged";
    if (Code_ErrorText && std::strstr(Code_ErrorText, kRefused) && text.find(kRefused) == std::string::npos) {
        std::fprintf(stderr, "%s\n", Code_ErrorText);
        std::abort();
    }
    Error_Reset();
    return 0;
}
