/*
 * Translates the HLSL text of one shader stage into GLSL 3.30 and joins a vertex and a pixel stage
 * into one program source. TranslateHlslStage sends the text through g_frontEnd to a child
 * process, where glslang turns it into SPIR-V plus a few facts from reflection;
 * TranslateHlslStageInProcess does that step in the caller. TranslateFrontEndResult then splits
 * the uniform block, runs SPIRV-Cross, and records constants, samplers and stage variables.
 * LinkHlslStages takes two such results and writes a new main around each stage's code. The table
 * g_spvc is shared by the SPIRV-Cross calls and has to be loaded before a Cross is made.
 */
#include "platform/gfx_hlsl.h"

#include "platform/gfx_spirv.h"
#include "platform/lazy_library.h"

#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>
#include <spirv_cross_c.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>

namespace gfx {

namespace {

// One constant register holds four components of four bytes, so a byte offset divided by this
// gives the register, and the remainder divided by four gives the component.
constexpr uint32_t kRegisterBytes = 16;
constexpr int kGlBool = 0x8B56, kGlBoolVec4 = 0x8B59; // the boolean types glslang's reflection names

// SPIRV-Cross is opened on the first shader translation, not at start-up (see lazy_library.h): most
// games have no shaders, and loading the library and its C++ relocations cost every start.
struct SpvcApi {
    // decltype takes just the type of each library function, so naming it here creates no
    // link-time reference to the library. The pointers are null until the library has been loaded.
    decltype(&spvc_compiler_compile) compiler_compile;
    decltype(&spvc_compiler_create_compiler_options) compiler_create_compiler_options;
    decltype(&spvc_compiler_create_shader_resources) compiler_create_shader_resources;
    decltype(&spvc_compiler_flatten_buffer_block) compiler_flatten_buffer_block;
    decltype(&spvc_compiler_get_active_buffer_ranges) compiler_get_active_buffer_ranges;
    decltype(&spvc_compiler_get_declared_struct_member_size) compiler_get_declared_struct_member_size;
    decltype(&spvc_compiler_get_declared_struct_size) compiler_get_declared_struct_size;
    decltype(&spvc_compiler_get_decoration_string) compiler_get_decoration_string;
    decltype(&spvc_compiler_get_member_name) compiler_get_member_name;
    decltype(&spvc_compiler_get_type_handle) compiler_get_type_handle;
    decltype(&spvc_compiler_has_member_decoration) compiler_has_member_decoration;
    decltype(&spvc_compiler_install_compiler_options) compiler_install_compiler_options;
    decltype(&spvc_compiler_options_set_bool) compiler_options_set_bool;
    decltype(&spvc_compiler_options_set_uint) compiler_options_set_uint;
    decltype(&spvc_compiler_set_name) compiler_set_name;
    decltype(&spvc_compiler_type_struct_member_array_stride) compiler_type_struct_member_array_stride;
    decltype(&spvc_compiler_type_struct_member_offset) compiler_type_struct_member_offset;
    decltype(&spvc_context_create) context_create;
    decltype(&spvc_context_create_compiler) context_create_compiler;
    decltype(&spvc_context_destroy) context_destroy;
    decltype(&spvc_context_parse_spirv) context_parse_spirv;
    decltype(&spvc_context_set_error_callback) context_set_error_callback;
    decltype(&spvc_resources_get_resource_list_for_type) resources_get_resource_list_for_type;
    decltype(&spvc_type_array_dimension_is_literal) type_array_dimension_is_literal;
    decltype(&spvc_type_get_array_dimension) type_get_array_dimension;
    decltype(&spvc_type_get_basetype) type_get_basetype;
    decltype(&spvc_type_get_columns) type_get_columns;
    decltype(&spvc_type_get_image_dimension) type_get_image_dimension;
    decltype(&spvc_type_get_member_type) type_get_member_type;
    decltype(&spvc_type_get_num_array_dimensions) type_get_num_array_dimensions;
    decltype(&spvc_type_get_vector_size) type_get_vector_size;
} g_spvc;

// Pairs each export's name with the g_spvc member that receives its address. A member added to
// SpvcApi needs an entry here too, or its pointer stays null and the first call through it
// crashes.
const LazyExport kSpvcExports[] = {
    LazyFunction("spvc_compiler_compile", g_spvc.compiler_compile),
    LazyFunction("spvc_compiler_create_compiler_options", g_spvc.compiler_create_compiler_options),
    LazyFunction("spvc_compiler_create_shader_resources", g_spvc.compiler_create_shader_resources),
    LazyFunction("spvc_compiler_flatten_buffer_block", g_spvc.compiler_flatten_buffer_block),
    LazyFunction("spvc_compiler_get_active_buffer_ranges", g_spvc.compiler_get_active_buffer_ranges),
    LazyFunction("spvc_compiler_get_declared_struct_member_size", g_spvc.compiler_get_declared_struct_member_size),
    LazyFunction("spvc_compiler_get_declared_struct_size", g_spvc.compiler_get_declared_struct_size),
    LazyFunction("spvc_compiler_get_decoration_string", g_spvc.compiler_get_decoration_string),
    LazyFunction("spvc_compiler_get_member_name", g_spvc.compiler_get_member_name),
    LazyFunction("spvc_compiler_get_type_handle", g_spvc.compiler_get_type_handle),
    LazyFunction("spvc_compiler_has_member_decoration", g_spvc.compiler_has_member_decoration),
    LazyFunction("spvc_compiler_install_compiler_options", g_spvc.compiler_install_compiler_options),
    LazyFunction("spvc_compiler_options_set_bool", g_spvc.compiler_options_set_bool),
    LazyFunction("spvc_compiler_options_set_uint", g_spvc.compiler_options_set_uint),
    LazyFunction("spvc_compiler_set_name", g_spvc.compiler_set_name),
    LazyFunction("spvc_compiler_type_struct_member_array_stride", g_spvc.compiler_type_struct_member_array_stride),
    LazyFunction("spvc_compiler_type_struct_member_offset", g_spvc.compiler_type_struct_member_offset),
    LazyFunction("spvc_context_create", g_spvc.context_create),
    LazyFunction("spvc_context_create_compiler", g_spvc.context_create_compiler),
    LazyFunction("spvc_context_destroy", g_spvc.context_destroy),
    LazyFunction("spvc_context_parse_spirv", g_spvc.context_parse_spirv),
    LazyFunction("spvc_context_set_error_callback", g_spvc.context_set_error_callback),
    LazyFunction("spvc_resources_get_resource_list_for_type", g_spvc.resources_get_resource_list_for_type),
    LazyFunction("spvc_type_array_dimension_is_literal", g_spvc.type_array_dimension_is_literal),
    LazyFunction("spvc_type_get_array_dimension", g_spvc.type_get_array_dimension),
    LazyFunction("spvc_type_get_basetype", g_spvc.type_get_basetype),
    LazyFunction("spvc_type_get_columns", g_spvc.type_get_columns),
    LazyFunction("spvc_type_get_image_dimension", g_spvc.type_get_image_dimension),
    LazyFunction("spvc_type_get_member_type", g_spvc.type_get_member_type),
    LazyFunction("spvc_type_get_num_array_dimensions", g_spvc.type_get_num_array_dimensions),
    LazyFunction("spvc_type_get_vector_size", g_spvc.type_get_vector_size),
};
LazyLibrary g_spvcLibrary{"libspirv-cross-c-shared.so.0", "shader translation", kSpvcExports};

// glslang needs its process-wide set-up before the first TShader. Both public translation
// functions call this first, and in TranslateHlslStage that is also ahead of the fork, so the
// child inherits the finished set-up.
void StartGlslang() {
    static std::once_flag once;
    std::call_once(once, [] { glslang::InitializeProcess(); });
}

// One SPIRV-Cross context for one stage; its errors arrive through the callback.
class Cross {
public:
    // Calls through g_spvc, so LazyLibrary_Load must have succeeded earlier. The callback keeps
    // the address of this object, which therefore has to stay where it is as long as the context
    // lives.
    Cross() {
        g_spvc.context_create(&m_context);
        g_spvc.context_set_error_callback(
            m_context, [](void* self, const char* text) { static_cast<Cross*>(self)->m_error = text; }, this);
    }
    // The context owns what was allocated from it: the compiler, the resource lists, and the
    // strings handed out, including the finished GLSL. Anything needed later must be copied before
    // this runs.
    ~Cross() { g_spvc.context_destroy(m_context); }
    // A copy would leave the error callback writing to the first object, and both destructors
    // would destroy the same context.
    Cross(const Cross&) = delete;
    Cross& operator=(const Cross&) = delete;

    // Prepares the compiler in a fixed order: parse the module, create the compiler, install the
    // options, then collect the resources. After false, the other accessors have nothing valid to
    // work on and error() holds what the callback last reported.
    bool Load(const std::vector<uint32_t>& words) {
        spvc_parsed_ir ir = nullptr;
        if (g_spvc.context_parse_spirv(m_context, words.data(), words.size(), &ir) != SPVC_SUCCESS) return false;
        // The compiler takes over the parsed module, so ir is not to be used again after this
        // call.
        if (g_spvc.context_create_compiler(m_context, SPVC_BACKEND_GLSL, ir, SPVC_CAPTURE_MODE_TAKE_OWNERSHIP,
                                         &m_compiler) != SPVC_SUCCESS)
            return false;
        spvc_compiler_options options = nullptr;
        g_spvc.compiler_create_compiler_options(m_compiler, &options);
        // Desktop GLSL 3.30 has no binding qualifier for samplers, and the 420pack extension that
        // would add it is turned off. The texture units therefore travel beside the code, in
        // TranslatedStage::samplers.
        g_spvc.compiler_options_set_uint(options, SPVC_COMPILER_OPTION_GLSL_VERSION, 330);
        g_spvc.compiler_options_set_bool(options, SPVC_COMPILER_OPTION_GLSL_ES, SPVC_FALSE);
        g_spvc.compiler_options_set_bool(options, SPVC_COMPILER_OPTION_GLSL_ENABLE_420PACK_EXTENSION, SPVC_FALSE);
        g_spvc.compiler_install_compiler_options(m_compiler, options);
        return g_spvc.compiler_create_shader_resources(m_compiler, &m_resources) == SPVC_SUCCESS;
    }

    // Copies the list but not the names it points at: those belong to the context and are valid as
    // long as this Cross is. A stage without resources of the kind gives an empty vector.
    std::vector<spvc_reflected_resource> Resources(spvc_resource_type type) const {
        const spvc_reflected_resource* list = nullptr;
        size_t count = 0;
        g_spvc.resources_get_resource_list_for_type(m_resources, type, &list, &count);
        return std::vector<spvc_reflected_resource>(list, list + count);
    }

    spvc_type Type(spvc_type_id id) const { return g_spvc.compiler_get_type_handle(m_compiler, id); }
    spvc_compiler compiler() const { return m_compiler; }
    const std::string& error() const { return m_error; }

private:
    spvc_context m_context = nullptr;
    spvc_compiler m_compiler = nullptr;
    spvc_resources m_resources = nullptr;
    std::string m_error;
};

// Multiplies the array dimensions: a [2][3] array gives 6, and a type that is no array gives 1. A
// dimension whose size is not a literal holds an id instead of a count, so it is left out of the
// product.
uint32_t ArrayElements(spvc_type type) {
    uint32_t n = 1;
    for (unsigned d = 0; d < g_spvc.type_get_num_array_dimensions(type); d++)
        if (g_spvc.type_array_dimension_is_literal(type, d)) n *= g_spvc.type_get_array_dimension(type, d);
    return n;
}

// One register file of a stage: a uniform block flattened into a register array.
struct Block {
    // Zero when the stage has no such block; TranslateFrontEndResult then skips the entry.
    spvc_variable_id variable;
    RegisterSet set;
    // Component type of the register array: 'f' float, 'i' signed, 'u' unsigned. Booleans use 'u',
    // because the module keeps them as unsigned integers.
    char element;
    // The module's types cannot tell a boolean from an unsigned integer, so this flag is what
    // makes DescribeBlock report kTypeBool.
    bool booleans;
};

// The constants of one flattened block, in member order; only members the code reads.
void DescribeBlock(Cross& cross, spvc_type_id structId, const Block& block, uint32_t baseRegister,
                   std::vector<ShaderConstant>* out) {
    spvc_compiler c = cross.compiler();
    spvc_type structType = cross.Type(structId);
    const spvc_buffer_range* ranges = nullptr;
    size_t rangeCount = 0;
    g_spvc.compiler_get_active_buffer_ranges(c, block.variable, &ranges, &rangeCount);
    // The set puts the members in index order and keeps each one once, even if several ranges name
    // it.
    std::set<unsigned> active;
    for (size_t k = 0; k < rangeCount; k++) active.insert(ranges[k].index);
    for (unsigned member : active) {
        spvc_type type = cross.Type(g_spvc.type_get_member_type(structType, member));
        ShaderConstant k;
        k.name = g_spvc.compiler_get_member_name(c, structId, member);
        k.set = block.set;
        unsigned offset = 0, stride = 0;
        g_spvc.compiler_type_struct_member_offset(c, structType, member, &offset);
        uint32_t elements = ArrayElements(type);
        // Stride is asked for arrays alone, as other members carry no such decoration; it stays 0
        // for them, which the register count below allows for.
        if (g_spvc.type_get_num_array_dimensions(type) > 0)
            g_spvc.compiler_type_struct_member_array_stride(c, structType, member, &stride);
        // Vector size and column count are SPIR-V's view, where a matrix is a number of column
        // vectors. The branches below turn them into registers per element and into the rows and
        // columns reported to the caller.
        unsigned vec = g_spvc.type_get_vector_size(type), cols = g_spvc.type_get_columns(type);
        uint32_t perElement = 1;
        if (g_spvc.type_get_basetype(type) == SPVC_BASETYPE_STRUCT) {
            size_t size = 0;
            g_spvc.compiler_get_declared_struct_member_size(c, structType, member, &size);
            // Registers per array element, rounded up: a single structure of 40 bytes takes (40 +
            // 15) / 16 = 3 registers, and is then described as one row of 12 columns. The std::max
            // keeps the divisor from being 0.
            perElement = static_cast<uint32_t>((size / std::max(elements, 1u) + kRegisterBytes - 1) / kRegisterBytes);
            k.width = 4;
            k.parameterClass = 5; // a structure
            k.rows = 1;
            k.columns = 4 * perElement;
        } else if (cols <= 1) {
            k.width = vec;
            k.rows = 1;
            k.columns = vec;
            k.parameterClass = vec == 1 ? kClassScalar : kClassVector;
        } else if (g_spvc.compiler_has_member_decoration(c, structId, member, SpvDecorationRowMajor)) {
            // The front end turns the HLSL dimensions round: an HLSL float4x3 arrives as four
            // columns of three, and HLSL's default column-major packing as row-major.
            perElement = vec;
            // For the float4x3 above, cols is 4 and vec is 3: the matrix fills three registers of
            // four components, one for each HLSL column, and is reported as 4 rows by 3 columns.
            k.width = cols;
            k.rows = cols;
            k.columns = vec;
            k.parameterClass = kClassMatrixColumns;
        } else {
            // The opposite packing, one register for each HLSL row: a row_major float4x3 has cols
            // 4 and vec 3, so it fills four registers of three components. Rows and columns are
            // reported just as in the branch above; the width and the class differ.
            perElement = cols;
            k.width = vec;
            k.rows = cols;
            k.columns = vec;
            k.parameterClass = kClassMatrixRows;
        }
        k.elements = elements;
        // With baseRegister 0, a member at byte 40 lies in register 40 / 16 = 2, and its component
        // is (40 % 16) / 4 = 2, the z of that register. For unsigned integers the base is the
        // number of registers the signed ones take.
        k.registerIndex = baseRegister + offset / kRegisterBytes;
        k.component = (offset % kRegisterBytes) / 4;
        // The elements before the last count by their stride, the last by what it really fills:
        // two matrices of three registers with a stride of 48 bytes give 1 * 48 / 16 + 3 = 6. A
        // single element, or a stride of 0, gives just perElement.
        k.registerCount = elements > 1 && stride ? (elements - 1) * stride / kRegisterBytes + perElement : perElement;
        switch (g_spvc.type_get_basetype(type)) {
        case SPVC_BASETYPE_INT32:
            k.parameterType = kTypeInt;
            break;
        case SPVC_BASETYPE_UINT32:
            k.parameterType = block.booleans ? kTypeBool : kTypeInt;
            break;
        // Structures come here as well as floats, so a structure is reported with the float type
        // whatever its members are.
        default:
            k.parameterType = kTypeFloat;
            break;
        }
        // Size of the values packed tightly, without the padding of the registers: a float array
        // of four elements gives 4 * 1 * 1 * 4 = 16 bytes although it spans four registers.
        k.bytes = 4 * k.rows * k.columns * elements;
        out->push_back(k);
    }
}

// Lists a stage's inputs or outputs with their parsed semantics and gives each a new name, prefix
// plus running number, such as qvx_Vin0. DemoteInterface and LinkHlslStages find the variables by
// these names, so this must run before the code is compiled. On false, out may already hold the
// variables before the faulty one.
bool InterfaceVariables(Cross& cross, spvc_resource_type kind, const char* prefix,
                        std::vector<ShaderStageVariable>* out, std::string* error) {
    spvc_compiler c = cross.compiler();
    int n = 0;
    for (const spvc_reflected_resource& r : cross.Resources(kind)) {
        ShaderStageVariable v;
        // The HLSL semantic is the one link between the two stages and the vertex attributes, so a
        // variable without it could not be connected and fails the shader.
        const char* semantic = g_spvc.compiler_get_decoration_string(c, r.id, SpvDecorationUserSemantic);
        if (!semantic || !*semantic) {
            *error = std::string("\"") + r.name + "\" has no semantic";
            return false;
        }
        ParseSemantic(semantic, &v.usage, &v.index);
        spvc_type type = cross.Type(r.type_id);
        // FromVec4 and ToVec4 can pass one to four components, so arrays and matrices are refused
        // here instead of giving GLSL that does not compile.
        if (g_spvc.type_get_num_array_dimensions(type) != 0 || g_spvc.type_get_columns(type) != 1) {
            *error = std::string("\"") + r.name + "\" (" + semantic + ") is not a scalar or a vector";
            return false;
        }
        v.components = static_cast<int>(g_spvc.type_get_vector_size(type));
        switch (g_spvc.type_get_basetype(type)) {
        case SPVC_BASETYPE_FP32:
            v.base = 'f';
            break;
        case SPVC_BASETYPE_INT32:
            v.base = 'i';
            break;
        case SPVC_BASETYPE_UINT32:
            v.base = 'u';
            break;
        case SPVC_BASETYPE_BOOLEAN:
            v.base = 'b';
            break;
        default:
            *error = std::string("\"") + r.name + "\" (" + semantic + ") has an unsupported type";
            return false;
        }
        // The counter moves on only for variables that passed the checks, so the numbers follow
        // the order of the list without gaps.
        v.glsl = std::string(prefix) + std::to_string(n++);
        g_spvc.compiler_set_name(c, r.id, v.glsl.c_str());
        out->push_back(v);
    }
    return true;
}

// The translated code declares the stage's inputs and outputs; they become plain globals that the
// wrapping main fills and reads. A variable whose declaration is absent is not used.
void DemoteInterface(std::string* glsl, std::vector<ShaderStageVariable>* variables) {
    // A variable without a declaration in the text is dropped from the list. If it stayed, the
    // wrapping main would name something the code does not declare.
    std::vector<ShaderStageVariable> kept;
    for (const ShaderStageVariable& v : *variables) {
        // Matches one whole declaration line; group 5 is the type. "layout(location = 0) in vec4
        // qvx_Vin0;" becomes "vec4 qvx_Vin0;". The semicolon right after the name keeps qvx_Vin1
        // from matching qvx_Vin10.
        std::regex declaration("\n(layout\\([^)\n]*\\) )?((flat|noperspective|centroid|sample|smooth|invariant) )*"
                               "(in|out) (\\w+) " +
                               v.glsl + ";\n");
        std::smatch m;
        if (!std::regex_search(*glsl, m, declaration)) continue;
        // The line breaks at both ends are put back, since the pattern for a neighbouring
        // declaration needs them too.
        glsl->replace(m.position(0), m.length(0), "\n" + m[5].str() + " " + v.glsl + ";\n");
        kept.push_back(v);
    }
    *variables = std::move(kept);
}

// Base 'i' with three components gives "ivec3", base 'u' with one gives "uint". A base other than
// i, u or b counts as float.
std::string TypeName(const ShaderStageVariable& v) {
    static const char* const scalars[] = {"float", "int", "uint", "bool"};
    static const char* const vectors[] = {"vec", "ivec", "uvec", "bvec"};
    int kind = v.base == 'i' ? 1 : v.base == 'u' ? 2 : v.base == 'b' ? 3 : 0;
    return v.components == 1 ? scalars[kind] : vectors[kind] + std::to_string(v.components);
}

// A vec4 expression read as the variable's type.
std::string FromVec4(const std::string& source, const ShaderStageVariable& v) {
    // Indexed by the component count. The clamp keeps the index within 1 to 4, and four components
    // need no swizzle: an unsigned pair read from qvx_a5 becomes "uvec2(qvx_a5.xy)", where the
    // constructor also converts the floats.
    static const char* const swizzles[] = {"", ".x", ".xy", ".xyz", ""};
    return TypeName(v) + "(" + source + swizzles[std::clamp(v.components, 1, 4)] + ")";
}

// The variable as a vec4; missing components are 0, and w 1.
std::string ToVec4(const ShaderStageVariable& v) {
    // Integers and booleans are first converted to floats of the same size, as a vec4 takes
    // floats: an int3 named n becomes "vec4(vec3(n), 1.0)".
    std::string value = v.base == 'f' ? v.glsl : (v.components == 1 ? "float" : "vec" + std::to_string(v.components)) +
                                                     "(" + v.glsl + ")";
    switch (v.components) {
    case 1:
        return "vec4(" + value + ", 0.0, 0.0, 1.0)";
    case 2:
        return "vec4(" + value + ", 0.0, 1.0)";
    case 3:
        return "vec4(" + value + ", 1.0)";
    default:
        return value;
    }
}

// Joins the stages by semantic. ParseSemantic gives index 0 where no number is written, so
// TEXCOORD in one stage meets TEXCOORD0 in the other.
std::string Key(const ShaderStageVariable& v) { return v.usage + std::to_string(v.index); }

// What the front end makes of one stage: the SPIR-V module and what only its reflection knows.
struct FrontEndResult {
    // Stays false on each early return of RunFrontEnd, with the reason in messages; the words are
    // complete only when this is true.
    bool ok = false;
    std::string messages;
    std::vector<uint32_t> words;
    std::set<std::string> booleans;       // the module keeps booleans as unsigned integers
    std::map<std::string, int> registers; // and gives the registers not given explicitly 0 as well
};

const EShMessages kRules = static_cast<EShMessages>(EShMsgSpvRules | EShMsgReadHlsl | EShMsgHlslDX9Compatible);

EShLanguage Language(ShaderStage stage) { return stage == kVertexStage ? EShLangVertex : EShLangFragment; }

// Parses, links, reflects and generates SPIR-V for one stage. It reports failure through out and
// is called both in the child process and, for warming up or by request, in the engine's own. The
// entry point must be called main.
void RunFrontEnd(ShaderStage stage, const char* source, size_t length, FrontEndResult* out) {
    const EShLanguage language = Language(stage);
    glslang::TShader shader(language);
    const char* text = source;
    // glslang takes the length as an int, so longer text is cut at the largest int. As the length
    // is given, the source needs no terminating zero.
    int textLength = static_cast<int>(std::min<size_t>(length, 0x7FFFFFFF));
    shader.setStringsWithLengths(&text, &textLength, 1);
    shader.setEntryPoint("main");
    shader.setEnvInput(glslang::EShSourceHlsl, language, glslang::EShClientOpenGL, 100);
    shader.setEnvClient(glslang::EShClientOpenGL, glslang::EShTargetOpenGL_450);
    shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
    // Makes the generator store HLSL semantics as decorations in the module; InterfaceVariables
    // reads them from there and rejects variables that have none.
    shader.setEnvTargetHlslFunctionality1();
    shader.setAutoMapLocations(true);
    if (!shader.parse(GetDefaultResources(), 100, false, kRules)) {
        out->messages = shader.getInfoLog();
        return;
    }
    // Declared after the shader so that it is destroyed first: a linked program still refers to
    // its shaders while it is torn down.
    glslang::TProgram program;
    program.addShader(&shader);
    if (!program.link(kRules) || !program.mapIO()) {
        out->messages = program.getInfoLog();
        return;
    }
    // Members of uniform blocks are listed even when the code does not use them, so that the names
    // of unused booleans are known too when the block is split.
    program.buildReflection(EShReflectionAllBlockVariables);
    for (int i = 0; i < program.getNumUniformVariables(); i++) {
        const glslang::TObjectReflection& u = program.getUniform(i);
        // Reflection names an array by its first element; "flags[0]" is cut to "flags", the name
        // the module uses. Without a bracket, find returns npos and the name stays whole.
        std::string name = u.name.substr(0, u.name.find('['));
        // The four boolean types have consecutive codes, from the scalar to the four-component
        // vector, so a range test catches them.
        if (u.glDefineType >= kGlBool && u.glDefineType <= kGlBoolVec4) out->booleans.insert(name);
        // A negative binding means the source names no register. It is kept as it is, and
        // TranslateFrontEndResult then picks a unit for such a sampler.
        out->registers[name] = u.getBinding();
    }
    spv::SpvBuildLogger logger;
    glslang::SpvOptions options;
    options.disableOptimizer = true;
    glslang::GlslangToSpv(*program.getIntermediate(language), out->words, &logger, &options);
    if (out->words.empty()) {
        out->messages = logger.getAllMessages();
        return;
    }
    out->ok = true;
}

// The front end's answer as bytes through the pipe from the child.
void PutWord(std::string* b, uint32_t w) { b->append(reinterpret_cast<const char*>(&w), 4); }
// The length goes first, so the text may hold any bytes, zeros and line breaks included.
void PutText(std::string* b, const std::string& t) {
    PutWord(b, static_cast<uint32_t>(t.size()));
    b->append(t);
}

// The order here is the format: success, messages, module words, boolean names, then registers.
// Unpack must read the same fields in the same order. Numbers go in the machine's own byte order,
// which suits two processes forked from one program.
std::string Pack(const FrontEndResult& r) {
    std::string b;
    PutWord(&b, r.ok);
    PutText(&b, r.messages);
    PutWord(&b, static_cast<uint32_t>(r.words.size()));
    b.append(reinterpret_cast<const char*>(r.words.data()), r.words.size() * 4);
    PutWord(&b, static_cast<uint32_t>(r.booleans.size()));
    for (const std::string& name : r.booleans) PutText(&b, name);
    PutWord(&b, static_cast<uint32_t>(r.registers.size()));
    for (const auto& [name, reg] : r.registers) {
        PutText(&b, name);
        PutWord(&b, static_cast<uint32_t>(reg));
    }
    return b;
}

// Reads Pack's bytes from front to back. m_at never passes the end of the buffer, so the
// subtractions that give the bytes left cannot wrap round. It refers to the caller's string, which
// must outlive it.
class Unpacker {
public:
    explicit Unpacker(const std::string& b) : m_b(b) {}
    bool Word(uint32_t* w) {
        if (m_b.size() - m_at < 4) return false;
        std::memcpy(w, m_b.data() + m_at, 4);
        m_at += 4;
        return true;
    }
    bool Text(std::string* t) {
        uint32_t n = 0;
        if (!Word(&n) || m_b.size() - m_at < n) return false;
        t->assign(m_b, m_at, n);
        m_at += n;
        return true;
    }
    bool Words(std::vector<uint32_t>* words) {
        uint32_t n = 0;
        // Divides the bytes left instead of multiplying the count, which comes from the other
        // process: with 10 bytes left, 10 / 4 = 2, so a count of 3 is refused before memory is
        // taken for it.
        if (!Word(&n) || (m_b.size() - m_at) / 4 < n) return false;
        words->resize(n);
        if (n) std::memcpy(words->data(), m_b.data() + m_at, size_t{n} * 4);
        m_at += size_t{n} * 4;
        return true;
    }
    bool End() const { return m_at == m_b.size(); }

private:
    const std::string& m_b;
    size_t m_at = 0;
};

// Returns whether the bytes are well formed, not whether the shader compiled, which is r->ok. On
// false, r may be partly filled; Translate then resets it.
bool Unpack(const std::string& b, FrontEndResult* r) {
    Unpacker in(b);
    uint32_t ok = 0, n = 0;
    if (!in.Word(&ok) || !in.Text(&r->messages) || !in.Words(&r->words) || !in.Word(&n)) return false;
    for (uint32_t i = 0; i < n; i++) {
        std::string name;
        if (!in.Text(&name)) return false;
        r->booleans.insert(name);
    }
    if (!in.Word(&n)) return false;
    for (uint32_t i = 0; i < n; i++) {
        std::string name;
        uint32_t reg = 0;
        if (!in.Text(&name) || !in.Word(&reg)) return false;
        r->registers[name] = static_cast<int>(reg);
    }
    r->ok = ok == 1;
    // Bytes left over mean that the two sides disagree about the format, so they count as a
    // failure too.
    return in.End();
}

// The front end's tables of built-in functions take most of a first translation: they are made once
// here, from a shader that translates, so that the translating process starts with them.
void WarmFrontEnd() {
    static const char kVertex[] = "float4 main(float4 p : POSITION) : POSITION { return p; }";
    static const char kPixel[] = "float4 main(float4 c : COLOR0) : COLOR0 { return c; }";
    FrontEndResult ignored;
    // Both stages are run because glslang sets up its built-in functions by stage. The size less
    // one leaves out the terminating zero.
    RunFrontEnd(kVertexStage, kVertex, sizeof kVertex - 1, &ignored);
    RunFrontEnd(kPixelStage, kPixel, sizeof kPixel - 1, &ignored);
}

// Limit for one shader. The length and the bytes of an answer share this one deadline.
constexpr int kFrontEndSeconds = 60;

// A stream socket may take part of the bytes, so the loop goes on from where the last call
// stopped. MSG_NOSIGNAL makes writing to a dead child an error; without it, SIGPIPE would by
// default end the engine. Zero bytes succeed at once.
bool SendAll(int fd, const void* bytes, size_t n) {
    for (size_t at = 0; at < n;) {
        ssize_t k = send(fd, static_cast<const char*>(bytes) + at, n - at, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        at += static_cast<size_t>(k);
    }
    return true;
}

// Reads n bytes; with a deadline, false once it passes (late set).
bool ReceiveAll(int fd, void* bytes, size_t n, const std::chrono::steady_clock::time_point* deadline = nullptr,
                bool* late = nullptr) {
    for (size_t at = 0; at < n;) {
        if (deadline) {
            // Worked out anew on each turn, so an answer that trickles in cannot stretch the
            // deadline. Less than a millisecond left rounds down to 0 and counts as late. A caller
            // that passes a deadline must pass late as well.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
            pollfd p{fd, POLLIN, 0};
            // poll also wakes when the other end closes; recv then returns 0, so a child that dies
            // is noticed at once and not at the deadline.
            int ready = left.count() > 0 ? poll(&p, 1, static_cast<int>(left.count())) : 0;
            if (ready < 0 && errno == EINTR) continue;
            if (ready == 0) *late = true;
            if (ready <= 0) return false;
        }
        ssize_t k = recv(fd, static_cast<char*>(bytes) + at, n - at, 0);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        at += static_cast<size_t>(k);
    }
    return true;
}

// The translating process: a stage's source in, the front end's answer out, until the engine closes
// its end.
[[noreturn]] void ServeFrontEnd(int fd) {
    // A crash here is the answer to one shader, not a fault to report.
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP}) std::signal(sig, SIG_DFL);
    // One request is two words, the stage and the source length, followed by the source; the
    // answer is a length and then Pack's bytes. Requests are served one after another on the same
    // channel.
    for (;;) {
        uint32_t header[2];
        // A closed channel is the normal end. _exit skips the exit handlers and static destructors
        // inherited from the engine, which would otherwise run a second time in this copy.
        if (!ReceiveAll(fd, header, sizeof header)) _exit(0);
        std::string source(header[1], '\0');
        if (!ReceiveAll(fd, source.data(), source.size())) _exit(0);
        FrontEndResult result;
        RunFrontEnd(header[0] == 0 ? kVertexStage : kPixelStage, source.data(), source.size(), &result);
        const std::string bytes = Pack(result);
        const uint32_t length = static_cast<uint32_t>(bytes.size());
        if (!SendAll(fd, &length, 4) || !SendAll(fd, bytes.data(), bytes.size())) _exit(0);
    }
}

// Shader text comes from game files, and glslang's HLSL front end ends the process on some of it (a
// null dereference for mul of a matrix and a one-component vector, with many other shapes). It runs in
// a child process of its own, started at the first translation and kept for the next ones: a crash or
// a hang there fails that one shader like any other compile error, the game plays on, and the next
// shader starts a new child.
class FrontEndProcess {
public:
    // Closes the channel and waits for the child, so that none is left behind when the engine
    // exits normally.
    ~FrontEndProcess() { Stop(); }

    void Translate(ShaderStage stage, const char* source, size_t length, FrontEndResult* out) {
        // Held for the whole exchange: requests carry no number, so an answer belongs to whoever
        // sent the last request. It also guards starting and stopping the child.
        std::lock_guard<std::mutex> lock(m_mutex);
        // When no child can be started, out keeps ok false and the message from Start, which looks
        // like a failed compile to the caller.
        if (m_pid < 0 && !Start(&out->messages)) return;
        // The clamped length is used both in the header and for the bytes sent. If the two
        // differed, the child would wait for more text or take source text for the next header.
        const uint32_t header[2] = {stage == kVertexStage ? 0u : 1u,
                                    static_cast<uint32_t>(std::min<size_t>(length, 0x7FFFFFFF))};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kFrontEndSeconds);
        bool late = false;
        uint32_t answerLength = 0;
        std::string answer;
        // ok means that a whole, well-formed answer came back. A shader with errors in it is still
        // such an answer, with out->ok false, and the child is kept.
        bool ok = SendAll(m_fd, header, sizeof header) && SendAll(m_fd, source, header[1]) &&
                  ReceiveAll(m_fd, &answerLength, 4, &deadline, &late);
        if (ok) {
            answer.resize(answerLength);
            ok = ReceiveAll(m_fd, answer.data(), answer.size(), &deadline, &late) && Unpack(answer, out);
        }
        if (ok) return;
        *out = FrontEndResult{};
        // A child that hangs does not look at its channel, so it has to be killed before Stop,
        // whose waitpid would otherwise wait for it without end.
        if (late) {
            out->messages = "the shader translator did not finish within " + std::to_string(kFrontEndSeconds) + " seconds";
            kill(m_pid, SIGKILL);
        }
        // A failed exchange leaves the channel at an unknown point, so this child is given up.
        // Stop sets m_pid to -1, which makes the next Translate start a new one, and its status
        // tells whether a signal ended the process.
        const int status = Stop();
        if (!late)
            out->messages = WIFSIGNALED(status) ? std::string("the shader translator failed on this shader (") +
                                                      strsignal(WTERMSIG(status)) + ")"
                                                : "the shader translator failed on this shader";
    }

private:
    // Warms the front end, opens a socket pair and forks. m_pid and m_fd are set together, on
    // success alone; after a failure both stay -1 and the text is in failure.
    bool Start(std::string* failure) {
        // Has to come before the fork, as the child gets the tables as part of its copy of the
        // engine's memory.
        WarmFrontEnd();
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
            *failure = std::string("shader translation: no channel to its process: ") + std::strerror(errno);
            return false;
        }
        const pid_t pid = fork();
        if (pid == 0) {
            // Nothing of the engine's stays open here: a socket or file the engine closes must close.
            if (dup2(fds[1], 3) < 0) _exit(1);
            // The child's end now sits at 3, so closing from 4 upwards drops the other descriptors
            // and leaves the standard streams. The engine's end must not survive here, or the
            // child would hold its own channel open and never see it close.
            close_range(4, ~0u, 0);
            ServeFrontEnd(3);
        }
        // With the child's end closed here, the child holds the last one, so its death shows up as
        // the end of the stream.
        close(fds[1]);
        if (pid < 0) {
            close(fds[0]);
            *failure = std::string("shader translation: no process for it: ") + std::strerror(errno);
            return false;
        }
        m_pid = pid;
        m_fd = fds[0];
        return true;
    }

    // Ends the child (it leaves once its channel closes); its wait status.
    int Stop() {
        // The channel is closed before the wait: the child sits in recv and leaves when that
        // returns 0, so waiting first would block both. Without a child this does nothing and
        // returns 0.
        int status = 0;
        if (m_fd >= 0) close(m_fd);
        m_fd = -1;
        if (m_pid > 0)
            while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
            }
        m_pid = -1;
        return status;
    }

    std::mutex m_mutex;
    // -1 while there is no child; set and cleared together with m_fd.
    pid_t m_pid = -1;
    int m_fd = -1;
};

FrontEndProcess g_frontEnd;

} // namespace

// Splits a semantic into its upper-case name and its trailing number: "texcoord3" gives TEXCOORD
// and 3, "COLOR" gives COLOR and 0. Both stages go through here, which is why names that differ in
// case still match.
void ParseSemantic(const std::string& semantic, std::string* usage, uint32_t* index) {
    std::string s;
    for (char c : semantic) s += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    size_t end = s.size();
    while (end > 0 && std::isdigit(static_cast<unsigned char>(s[end - 1]))) end--;
    *index = 0;
    // Stops taking digits once the index has reached a million, which keeps it below ten million
    // and clear of overflow however many digits follow.
    for (size_t k = end; k < s.size() && *index < 1000000; k++) *index = *index * 10 + (s[k] - '0');
    *usage = s.substr(0, end);
    // The later system-value names are mapped to the Direct3D 9 ones, so LinkHlslStages has one
    // spelling to deal with. The number is already off by now: SV_Target1 becomes COLOR with index
    // 1.
    if (*usage == "SV_TARGET")
        *usage = "COLOR";
    else if (*usage == "SV_POSITION")
        *usage = "POSITION";
    else if (*usage == "SV_DEPTH")
        *usage = "DEPTH";
}

// The position in the table is the Direct3D 9 declaration usage: TEXCOORD is 5, COLOR is 10. The
// order must not change. Names are compared in upper case, as ParseSemantic leaves them, and an
// unknown name leaves declUsage untouched.
bool SemanticUsage(const std::string& usage, uint32_t* declUsage) {
    static const char* const names[] = {"POSITION", "BLENDWEIGHT", "BLENDINDICES", "NORMAL",   "PSIZE",
                                        "TEXCOORD", "TANGENT",     "BINORMAL",     "TESSFACTOR", "POSITIONT",
                                        "COLOR",    "FOG",         "DEPTH",        "SAMPLE"};
    for (uint32_t k = 0; k < std::size(names); k++)
        if (usage == names[k]) {
            *declUsage = k;
            return true;
        }
    return false;
}

namespace {

// The translation after the front end: SPIR-V to GLSL with the register files, samplers and interface.
bool TranslateFrontEndResult(ShaderStage stage, FrontEndResult& front, TranslatedStage* out, std::string* messages) {
    *out = TranslatedStage{};
    out->stage = stage;
    messages->clear();
    if (!front.ok) {
        *messages = front.messages;
        return false;
    }
    // A reference and not a copy: SplitUniformBlock changes the module in place, so the caller's
    // front no longer holds what the front end produced.
    std::vector<uint32_t>& words = front.words;
    const std::set<std::string>& booleans = front.booleans;
    const std::map<std::string, int>& registers = front.registers;
    spirv::SplitBlocks split;
    if (!spirv::SplitUniformBlock(&words, booleans, &split, messages)) return false;

    // Must come before the Cross below, whose constructor already calls through the loaded
    // pointers.
    if (!LazyLibrary_Load(g_spvcLibrary, messages)) return false;
    Cross cross;
    if (!cross.Load(words)) {
        *messages = cross.error();
        return false;
    }
    spvc_compiler c = cross.compiler();
    // Uniforms of both stages share one namespace in a linked OpenGL program, so each stage gets
    // its own prefix; the float registers become qvx_VF and qvx_PF.
    const std::string prefix = stage == kVertexStage ? "qvx_V" : "qvx_P";

    // Register files: floats in the block's own layout, the other sets a register per element.
    const Block blocks[] = {{split.floatVariable, kRegisterFloat, 'f', false},
                            {split.intVariable, kRegisterInt, 'i', false},
                            {split.uintVariable, kRegisterInt, 'u', false},
                            {split.boolVariable, kRegisterBool, 'u', true}};
    // In the same order as blocks: the index b picks from both, and the tests for 1 and 2 below
    // mean the signed and the unsigned block.
    const char* const suffixes[] = {"F", "I", "U", "B"};
    uint32_t intRegisters = 0;
    for (const spvc_reflected_resource& r : cross.Resources(SPVC_RESOURCE_TYPE_UNIFORM_BUFFER)) {
        for (int b = 0; b < 4; b++) {
            // The first test skips kinds this stage does not have, the second finds which block
            // the resource is.
            if (!blocks[b].variable || blocks[b].variable != r.id) continue;
            size_t size = 0;
            g_spvc.compiler_get_declared_struct_size(c, cross.Type(r.base_type_id), &size);
            ShaderRegisterArray a;
            a.name = prefix + suffixes[b];
            a.stage = stage;
            a.set = blocks[b].set;
            a.element = blocks[b].element;
            // Rounded up to whole registers, so a block of 40 bytes takes 3.
            a.registers = static_cast<uint32_t>((size + kRegisterBytes - 1) / kRegisterBytes);
            // Unsigned integers follow the signed ones in the integer registers.
            a.firstRegister = b == 2 ? intRegisters : 0;
            // If the signed block takes 3 registers, the unsigned one starts at register 3 of the
            // same set. This relies on the signed block coming earlier in the resource list.
            if (b == 1) intRegisters = a.registers;
            DescribeBlock(cross, r.base_type_id, blocks[b], a.firstRegister, &out->constants);
            // Makes the compiler write the block as a plain array of four-component uniforms, one
            // element for each register, instead of a uniform block. It has to be done before
            // compiler_compile.
            g_spvc.compiler_flatten_buffer_block(c, r.id);
            // The register array takes the block's type name.
            g_spvc.compiler_set_name(c, r.base_type_id, a.name.c_str());
            g_spvc.compiler_set_name(c, r.id, a.name.c_str());
            out->arrays.push_back(a);
        }
    }

    // Samplers: register(sN) is unit N; the others take the lowest free units in order.
    std::vector<spvc_reflected_resource> samplers = cross.Resources(SPVC_RESOURCE_TYPE_SAMPLED_IMAGE);
    // -1 stands for a name that reflection does not list; a listed name without a register is
    // negative as well, so callers test for 0 or more.
    auto explicitRegister = [&](const char* name) {
        auto it = registers.find(name);
        return it == registers.end() ? -1 : it->second;
    };
    // The explicit registers are collected before units are handed out. For samplers a, b :
    // register(s0) and c, the set starts as {0}, so a gets unit 1, b keeps 0 and c gets 2; in a
    // single pass a would have taken b's unit.
    std::set<uint32_t> taken;
    for (const spvc_reflected_resource& r : samplers)
        if (explicitRegister(r.name) >= 0) taken.insert(static_cast<uint32_t>(explicitRegister(r.name)));
    int n = 0;
    for (const spvc_reflected_resource& r : samplers) {
        spvc_type type = cross.Type(r.type_id);
        ShaderConstant k;
        k.name = r.name;
        k.set = kRegisterSampler;
        if (explicitRegister(r.name) >= 0) {
            k.registerIndex = static_cast<uint32_t>(explicitRegister(r.name));
        } else {
            while (taken.count(k.registerIndex)) k.registerIndex++;
            taken.insert(k.registerIndex);
        }
        k.elements = ArrayElements(type);
        k.registerCount = k.elements;
        k.width = 1;
        k.rows = k.columns = 1;
        k.bytes = 4 * k.elements;
        k.parameterClass = kClassObject;
        // Asks the base type, since the resource's own type may be an array. Kinds not listed
        // count as two-dimensional.
        switch (g_spvc.type_get_image_dimension(cross.Type(r.base_type_id))) {
        case SpvDim1D:
            k.parameterType = kTypeSampler1D;
            break;
        case SpvDim3D:
            k.parameterType = kTypeSampler3D;
            break;
        case SpvDimCube:
            k.parameterType = kTypeSamplerCube;
            break;
        default:
            k.parameterType = kTypeSampler2D;
            break;
        }
        // The number in the name is the sampler's place in the list, not its unit: a sampler on
        // unit 5 can be called qvx_Ps0. The pair stored in out->samplers joins the two.
        std::string glslName = prefix + "s" + std::to_string(n++);
        g_spvc.compiler_set_name(c, r.id, glslName.c_str());
        out->samplers.push_back({glslName, k.registerIndex});
        out->constants.push_back(k);
    }
    // A separate texture object has no sampler unit of its own and was not picked up by the loop
    // above, so the shader is refused with a message instead of losing its textures.
    if (!cross.Resources(SPVC_RESOURCE_TYPE_SEPARATE_IMAGE).empty()) {
        *messages = "textures and sampler states of later shader models are not supported";
        return false;
    }

    // Sets the new names, and so has to run before the compile below, which writes them into the
    // code.
    if (!InterfaceVariables(cross, SPVC_RESOURCE_TYPE_STAGE_INPUT, (prefix + "in").c_str(), &out->inputs, messages) ||
        !InterfaceVariables(cross, SPVC_RESOURCE_TYPE_STAGE_OUTPUT, (prefix + "out").c_str(), &out->outputs,
                            messages))
        return false;

    const char* glsl = nullptr;
    if (g_spvc.compiler_compile(c, &glsl) != SPVC_SUCCESS || !glsl) {
        *messages = cross.error();
        return false;
    }
    // Copies the text, which belongs to the context and goes away with cross at the end of this
    // function.
    out->glsl = glsl;
    size_t entry = out->glsl.find("\nvoid main()\n");
    if (entry == std::string::npos) {
        *messages = "no entry point in the translated code";
        return false;
    }
    // 13 is the length of the text searched for, both line breaks included. The shader's own entry
    // becomes an ordinary function, which leaves the name main to the wrapper that LinkHlslStages
    // writes.
    out->glsl.replace(entry, 13, "\nvoid qvx_main()\n");
    // The position may be written to the built-in variable and not to a listed output, so the code
    // itself is searched for it. LinkHlslStages falls back on this when no POSITION output exists.
    out->writesPosition = out->glsl.find("gl_Position") != std::string::npos;
    DemoteInterface(&out->glsl, &out->inputs);
    DemoteInterface(&out->glsl, &out->outputs);
    return true;
}

} // namespace

// The normal way in: the front end runs in the child process. Its failures, a crash or a timeout
// included, come back as false with a text in messages.
bool TranslateHlslStage(ShaderStage stage, const char* source, size_t length, TranslatedStage* out,
                        std::string* messages) {
    StartGlslang();
    FrontEndResult front;
    g_frontEnd.Translate(stage, source, length, &front);
    return TranslateFrontEndResult(stage, front, out, messages);
}

// Gives the same result without the child process, so a crash in the front end ends the caller
// too, and there is no time limit.
bool TranslateHlslStageInProcess(ShaderStage stage, const char* source, size_t length, TranslatedStage* out,
                                 std::string* messages) {
    StartGlslang();
    FrontEndResult front;
    RunFrontEnd(stage, source, length, &front);
    return TranslateFrontEndResult(stage, front, out, messages);
}

bool LinkHlslStages(const TranslatedStage& vertex, const TranslatedStage& pixel, ShaderProgramSource* out,
                    std::string* error, ShaderStage* failedStage) {
    *out = ShaderProgramSource{};
    *failedStage = kPixelStage;
    // Three parts for each stage: declarations, the lines that fill the inputs before qvx_main is
    // called, and the lines that pass on its outputs afterwards. failedStage starts as the pixel
    // stage and means something only when this returns false.
    std::ostringstream vsDecl, vsIn, vsOut, psDecl, psIn, psOut;
    // The size of a pixel in device coordinates. The wrapper moves the position by half of it,
    // times w, so that the later division by w leaves exactly half a pixel.
    vsDecl << "uniform vec2 qvx_Pixel;\n";
    // Direct3D's fixed-function fog still applies to what these programs write: qvx_Fog is (source:
    // 0 none, 1 clip w, 2 clip z / w; start; end), the device's fog render states.
    vsDecl << "uniform vec3 qvx_Fog;\nout float qvx_fogDistance;\n";
    psDecl << "uniform vec3 qvx_Fog;\nuniform vec4 qvx_FogColour;\nin float qvx_fogDistance;\n";

    // Vertex inputs read the attribute their semantic names.
    std::set<int> attributes;
    // Attributes arrive as four floats and are converted to the input's own type. A semantic
    // without an attribute location reads the constant (0, 0, 0, 1) instead, so the shader still
    // links.
    for (const ShaderStageVariable& v : vertex.inputs) {
        uint32_t usage = 0;
        int location = SemanticUsage(v.usage, &usage) ? VertexAttributeLocation(usage, v.index) : -1;
        if (location < 0) {
            vsIn << "    " << v.glsl << " = " << FromVec4("vec4(0.0, 0.0, 0.0, 1.0)", v) << ";\n";
            continue;
        }
        std::string attribute = "qvx_a" + std::to_string(location);
        // Two inputs with the same semantic read one attribute, which may be declared only once.
        if (attributes.insert(location).second)
            vsDecl << "layout(location = " << location << ") in vec4 " << attribute << ";\n";
        vsIn << "    " << v.glsl << " = " << FromVec4(attribute, v) << ";\n";
    }

    const ShaderStageVariable* position = nullptr;
    const ShaderStageVariable* pointSize = nullptr;
    std::map<std::string, const ShaderStageVariable*> written;
    // The first POSITION0 and the first PSIZE go to OpenGL's built-in outputs; the rest wait in
    // written for a pixel input of the same key. emplace keeps the first of two outputs with equal
    // keys.
    for (const ShaderStageVariable& v : vertex.outputs) {
        if (v.usage == "POSITION" && v.index == 0 && !position)
            position = &v;
        else if (v.usage == "PSIZE" && !pointSize)
            pointSize = &v;
        else
            written.emplace(Key(v), &v);
    }

    // Pixel inputs: the vertex output of the same semantic, or what the rasteriser knows.
    std::set<std::string> varyings;
    // What the rasteriser supplies goes before a vertex output of the same semantic, as the lookup
    // below applies only while source is empty. The half subtracted from gl_FragCoord turns
    // OpenGL's first pixel centre, 0.5, into Direct3D's 0.
    for (const ShaderStageVariable& v : pixel.inputs) {
        std::string source;
        if (v.usage == "VPOS")
            source = "vec4(gl_FragCoord.xy - vec2(0.5), 0.0, 1.0)";
        else if (v.usage == "VFACE")
            source = "vec4(gl_FrontFacing ? 1.0 : -1.0, 0.0, 0.0, 1.0)";
        else if (v.usage == "POSITION")
            source = "vec4(gl_FragCoord.xy - vec2(0.5), gl_FragCoord.zw)";
        auto from = written.find(Key(v));
        if (source.empty() && from != written.end()) {
            source = "qvx_v_" + Key(v);
            // A varying is declared in both stages at once, and just when a pixel input asks for
            // it; vertex outputs that no pixel input reads are not passed on.
            if (varyings.insert(source).second) {
                vsDecl << "out vec4 " << source << ";\n";
                psDecl << "in vec4 " << source << ";\n";
                vsOut << "    " << source << " = " << ToVec4(*from->second) << ";\n";
            }
        }
        // An input that the vertex stage does not write reads zeros in its four components.
        if (source.empty()) source = "vec4(0.0)";
        psIn << "    " << v.glsl << " = " << FromVec4(source, v) << ";\n";
    }

    // Direct3D applies its alpha test to what the pixel shader writes: enabled, compare function and
    // reference come from the device's render state.
    psDecl << "uniform ivec3 qvx_AlphaTest;\n"
              "bool qvx_Compare(int func, int a, int b)\n{\n"
              "    if (func == 1) return false;\n"
              "    if (func == 2) return a < b;\n"
              "    if (func == 3) return a == b;\n"
              "    if (func == 4) return a <= b;\n"
              "    if (func == 5) return a > b;\n"
              "    if (func == 6) return a != b;\n"
              "    if (func == 7) return a >= b;\n"
              "    return true;\n}\n";
    // The lines for a target are added in the order in which they run: copy the colour, blend in
    // fog, then the alpha test.
    for (const ShaderStageVariable& v : pixel.outputs) {
        if (v.usage == "COLOR") {
            if (v.index >= 4) {
                *error = "colour output COLOR" + std::to_string(v.index) + " beyond the four render targets";
                return false;
            }
            std::string target = "qvx_o" + std::to_string(v.index);
            psDecl << "layout(location = " << v.index << ") out vec4 " << target << ";\n";
            psOut << "    " << target << " = " << ToVec4(v) << ";\n";
            // Fog is applied to the first target alone. With start 10, end 50 and distance 20,
            // kept is (50 - 20) / 40 = 0.75, so a quarter of the fog colour is mixed in. Equal
            // start and end would divide by zero, so they give a hard edge at the end distance.
            if (v.index == 0)
                psOut << "    if (qvx_Fog.x != 0.0) {\n"
                         "        float range = qvx_Fog.z - qvx_Fog.y;\n"
                         "        float kept = range != 0.0 ? clamp((qvx_Fog.z - qvx_fogDistance) / range, 0.0, 1.0)\n"
                         "                                  : (qvx_fogDistance < qvx_Fog.z ? 1.0 : 0.0);\n"
                         "        "
                      << target << ".rgb = mix(qvx_FogColour.rgb, " << target << ".rgb, kept);\n    }\n";
            // The test compares whole numbers from 0 to 255, so alpha is scaled and rounded: 0.5
            // becomes int(128.0) = 128. Fog changes rgb alone, so it has no effect on the outcome.
            if (v.index == 0)
                psOut << "    if (qvx_AlphaTest.x != 0 && !qvx_Compare(qvx_AlphaTest.y, int(" << target
                      << ".a * 255.0 + 0.5), qvx_AlphaTest.z)) discard;\n";
        } else if (v.usage == "DEPTH") {
            // Written as it is: gl_FragDepth runs from 0 to 1 as in Direct3D, unlike the
            // clip-space depth that the vertex wrapper rescales.
            psOut << "    gl_FragDepth = " << ToVec4(v) << ".x;\n";
        }
    }

    // The expression for the Direct3D position: a POSITION output if there is one, otherwise the
    // built-in that qvx_main has written, which the wrapper reads back, corrects and writes again.
    std::string p;
    if (position)
        p = ToVec4(*position);
    else if (vertex.writesPosition)
        p = "gl_Position";
    else {
        *error = "the vertex shader writes no POSITION";
        *failedStage = kVertexStage;
        return false;
    }
    // The same conventions as the fixed-function program: Direct3D's half-pixel centres moved to
    // OpenGL's, rows turned over and depth from 0..1 to -1..1.
    vsOut << "    gl_PointSize = " << (pointSize ? ToVec4(*pointSize) + ".x" : std::string("1.0")) << ";\n"
          << "    vec4 qvx_p = " << p << ";\n"
          << "    qvx_fogDistance = qvx_Fog.x == 1.0 ? qvx_p.w : qvx_p.z / qvx_p.w;\n"
          << "    qvx_p.x += qvx_p.w * qvx_Pixel.x * 0.5;\n"
          << "    qvx_p.y -= qvx_p.w * qvx_Pixel.y * 0.5;\n"
          << "    gl_Position = vec4(qvx_p.x, -qvx_p.y, 2.0 * qvx_p.z - qvx_p.w, qvx_p.w);\n";

    // The translated code goes first because its #version line must open the shader. The
    // declarations follow it, and main comes last since it uses both.
    out->vertex = vertex.glsl + "\n" + vsDecl.str() + "\nvoid main()\n{\n" + vsIn.str() + "    qvx_main();\n" +
                  vsOut.str() + "}\n";
    out->pixel = pixel.glsl + "\n" + psDecl.str() + "\nvoid main()\n{\n" + psIn.str() + "    qvx_main();\n" +
                 psOut.str() + "}\n";
    // Vertex entries come before pixel entries. The names cannot clash, as each stage has its own
    // prefix.
    out->arrays = vertex.arrays;
    out->arrays.insert(out->arrays.end(), pixel.arrays.begin(), pixel.arrays.end());
    out->samplers = vertex.samplers;
    out->samplers.insert(out->samplers.end(), pixel.samplers.begin(), pixel.samplers.end());
    return true;
}

} // namespace gfx
