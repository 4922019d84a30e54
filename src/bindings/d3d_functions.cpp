// 3D mode, projections, transforms, primitives, lights, models and matrices.
#include "bindings/builtin_args.h"
#include "bindings/family.h"
#include "bindings/graphics_routines.h"
#include "bindings/registry.h"
#include "foundation/console.h"
#include "foundation/load_save.h"
#include "foundation/memory.h"
#include "render/batcher.h"
#include "render/d3d_device.h"
#include "render/d3d_lights.h"
#include "render/d3d_model.h"
#include "render/d3d_transform.h"
#include "render/draw_settings.h"
#include "render/primitive3d.h"
#include "render/state_cache.h"
#include "script/builtins.h"
#include "script/error.h"

#include <string>

namespace {

// Reads a switch argument with 0.5 as the threshold: 0.5 and 1 are on, 0.4 and -1 are off, and NaN
// is off too because the comparison fails.
bool On(int argc, const VMValue* args, int i) { return ArgReal(argc, args, i) >= 0.5; }
// Packs three consecutive arguments starting at i, so a call with i = 3 takes arguments 3, 4 and
// 5. Callers with several vectors therefore step i by 3.
Vector3 V3(int argc, const VMValue* args, int i) {
    return {ArgSingle(argc, args, i), ArgSingle(argc, args, i + 1), ArgSingle(argc, args, i + 2)};
}
// For the built-ins that check kinds by hand. It looks at args[i] directly, so argc has to be
// checked before it is called.
bool IsReal(const VMValue& v) { return VMValue_Kind(v) == VALUE_REAL; }

// A texture argument: a number or a pointer, as the script engine reads them.
int64_t TextureArg(int argc, VMValue* args, int i) {
    // Code_GetArgNumberOrPointer is not given argc, so the bound has to be tested here. A missing
    // argument gives -1, the same value d3d_primitive_begin passes, which takes no texture
    // argument.
    return i < argc ? static_cast<int64_t>(Code_GetArgNumberOrPointer(args, i)) : -1;
}

// Widens the 16 floats to doubles in storage order. MatrixArg reads them back in the same order,
// and a float survives the trip through double exactly, so a matrix handed to a script and passed
// back unchanged is the same matrix.
void ReturnMatrix(VMValue& result, const Matrix4& m) {
    double values[16];
    for (int i = 0; i < 16; i++) values[i] = m.Data()[i];
    MakeRealArrayValue(result, 16, values);
}

// The first row of an array argument as a matrix; false (with the fatal report) unless it holds
// exactly 16 values.
bool MatrixArg(const VMValue& v, Matrix4* out) {
    // Reading arr is valid only for an array value; both callers compare the kind with VALUE_ARRAY
    // before they get here.
    const ScriptArray* a = v.arr;
    // The order of the tests matters: rows[0] is touched only once the array is known to exist and
    // to have a row. Further rows are ignored, so a 4 by 4 nested array is refused because its
    // first row holds 4 values, not 16.
    if (!a || a->rowCount < 1 || a->rows[0].length != 16) {
        ReportRuntimeError("Illegal matrix", true);
        return false;
    }
    // The kinds of the 16 items are not checked one by one; each goes through ValueAsReal and is
    // then narrowed to float. Out is written only on this path, so a refused array leaves it as it
    // was.
    for (int i = 0; i < 16; i++) out->Data()[i] = static_cast<float>(ValueAsReal(a->rows[0].items[i]));
    return true;
}

// --- switches -----------------------------------------------------------------------------------

QV_BUILTIN(F_D3DStart) {
    D3D_SetMode(true);
    // The answer is 1 whatever the mode was before; d3d_end answers the same way.
    ReturnReal(result, 1);
}
QV_BUILTIN(F_D3DEnd) {
    D3D_SetMode(false);
    ReturnReal(result, 1);
}
// This and the setters below leave result untouched; only d3d_start and d3d_end among the mode
// switches answer a value.
QV_BUILTIN(F_D3DSetPerspective) { GR_D3D_SetPerspective(On(argc, args, 0)); }
QV_BUILTIN(F_D3DSetHidden) { GR_D3D_SetHidden(On(argc, args, 0)); }
QV_BUILTIN(F_D3DSetLighting) { D3D_SetLighting(On(argc, args, 0)); }
QV_BUILTIN(F_D3DSetShading) { GR_D3D_SetShading(On(argc, args, 0)); }
QV_BUILTIN(F_D3DSetCulling) { GR_D3D_SetCulling(On(argc, args, 0)); }
QV_BUILTIN(F_D3DSetZWriteEnable) { GR_D3D_SetZWriteEnable(On(argc, args, 0)); }
QV_BUILTIN(F_D3DSetDepth) { D3D_SetDepth(ArgSingle(argc, args, 0)); }
QV_BUILTIN(F_D3DSetFog) {
    // The last two arguments are cut to whole numbers, so a fog distance of 100.9 counts as 100.
    GR_D3D_SetFog(On(argc, args, 0), ArgColour(argc, args, 1), ArgTrunc(argc, args, 2),
                  ArgTrunc(argc, args, 3));
}

QV_BUILTIN(F_EnableAlphaBlend) {
    // The count comes first because args[0] may be read only when an argument was given. Both
    // refusals here let the game go on and leave the render state unchanged.
    if (argc != 1) {
        ReportRuntimeError("Illegal argument count", false);
        return;
    }
    if (!IsReal(args[0])) {
        ReportRuntimeError("Illegal argument type: true/false expected", false);
        return;
    }
    // The value is truncated rather than passed through On, so 0.7 becomes 0 here although On
    // would read it as true, and 2 stays 2.
    RenderStateCache::SetRenderState(12, static_cast<uint32_t>(ArgTrunc(argc, args, 0)));
}

// The textures visited by the flush keep what they hold.
QV_BUILTIN(F_DrawTextureFlush) { GR_D3D_Flush(); }

// --- primitives and solids ----------------------------------------------------------------------

QV_BUILTIN(F_D3DPrimitiveBegin) { GR_3D_PrimitiveBegin(ArgRound(argc, args, 0), -1); }
// If the texture argument is missing, TextureArg yields -1 and the call becomes the same as
// d3d_primitive_begin with that kind.
QV_BUILTIN(F_D3DPrimitiveBeginTexture) { GR_3D_PrimitiveBegin(ArgRound(argc, args, 0), TextureArg(argc, args, 1)); }
QV_BUILTIN(F_D3DPrimitiveEnd) { GR_3D_PrimitiveEnd(); }
QV_BUILTIN(F_D3DVertex) {
    GR_3D_Vertex(ArgSingle(argc, args, 0), ArgSingle(argc, args, 1), ArgSingle(argc, args, 2));
}
// Coordinates are narrowed to single precision, while the alpha after the colour is handed on as a
// double. The other coloured vertex calls do the same.
QV_BUILTIN(F_D3DVertexColour) {
    GR_3D_VertexColour(ArgSingle(argc, args, 0), ArgSingle(argc, args, 1), ArgSingle(argc, args, 2),
                       ArgColour(argc, args, 3), ArgReal(argc, args, 4));
}
QV_BUILTIN(F_D3DVertexTexture) {
    GR_3D_VertexTexture(ArgSingle(argc, args, 0), ArgSingle(argc, args, 1), ArgSingle(argc, args, 2),
                        ArgSingle(argc, args, 3), ArgSingle(argc, args, 4));
}
QV_BUILTIN(F_D3DVertexTextureColour) {
    GR_3D_VertexTextureColour(ArgSingle(argc, args, 0), ArgSingle(argc, args, 1), ArgSingle(argc, args, 2),
                              ArgSingle(argc, args, 3), ArgSingle(argc, args, 4), ArgColour(argc, args, 5),
                              ArgReal(argc, args, 6));
}
QV_BUILTIN(F_D3DVertexNormal) {
    GR_3D_VertexNormal(ArgSingle(argc, args, 0), ArgSingle(argc, args, 1), ArgSingle(argc, args, 2),
                       ArgSingle(argc, args, 3), ArgSingle(argc, args, 4), ArgSingle(argc, args, 5));
}
QV_BUILTIN(F_D3DVertexNormalColour) {
    GR_3D_VertexNormalColour(ArgSingle(argc, args, 0), ArgSingle(argc, args, 1), ArgSingle(argc, args, 2),
                             ArgSingle(argc, args, 3), ArgSingle(argc, args, 4), ArgSingle(argc, args, 5),
                             ArgColour(argc, args, 6), ArgReal(argc, args, 7));
}
QV_BUILTIN(F_D3DVertexNormalTexture) {
    GR_3D_VertexNormalTexture(ArgSingle(argc, args, 0), ArgSingle(argc, args, 1), ArgSingle(argc, args, 2),
                              ArgSingle(argc, args, 3), ArgSingle(argc, args, 4), ArgSingle(argc, args, 5),
                              ArgSingle(argc, args, 6), ArgSingle(argc, args, 7));
}
// The fullest vertex layout: position 0 to 2, normal 3 to 5, texture coordinates 6 and 7, colour
// 8, alpha 9. The shorter calls leave out groups and close the gap, so the colour sits at 3
// without normal and texture, at 5 with texture only and at 6 with normal only.
QV_BUILTIN(F_D3DVertexNormalTextureColour) {
    GR_3D_VertexNormalTextureColour(
        ArgSingle(argc, args, 0), ArgSingle(argc, args, 1), ArgSingle(argc, args, 2),
        ArgSingle(argc, args, 3), ArgSingle(argc, args, 4), ArgSingle(argc, args, 5),
        ArgSingle(argc, args, 6), ArgSingle(argc, args, 7), ArgColour(argc, args, 8), ArgReal(argc, args, 9));
}

// The solids share their first nine arguments: two corners, the texture and the two repeats.
#define QV_SOLID_ARGS                                                                                        \
    ArgSingle(argc, args, 0), ArgSingle(argc, args, 1), ArgSingle(argc, args, 2), ArgSingle(argc, args, 3),  \
        ArgSingle(argc, args, 4), ArgSingle(argc, args, 5), TextureArg(argc, args, 6),                       \
        ArgSingle(argc, args, 7), ArgSingle(argc, args, 8)
// The macro uses the names argc and args from the surrounding body, so it works only inside a
// function that has both. It takes arguments 0 to 8, which makes 9 the first index free for a
// solid's own extras.
QV_BUILTIN(F_D3DDrawBlock) { GR_3D_DrawBlock(QV_SOLID_ARGS); }
// The extras are the closed switch at 9 and the rounded step count at 10; the cone takes the same
// two.
QV_BUILTIN(F_D3DDrawCylinder) { GR_3D_DrawCylinder(QV_SOLID_ARGS, On(argc, args, 9), ArgRound(argc, args, 10)); }
QV_BUILTIN(F_D3DDrawCone) { GR_3D_DrawCone(QV_SOLID_ARGS, On(argc, args, 9), ArgRound(argc, args, 10)); }
// There is no closed switch here, so the step count moves down to argument 9.
QV_BUILTIN(F_D3DDrawEllipsoid) { GR_3D_DrawEllipsoid(QV_SOLID_ARGS, ArgRound(argc, args, 9)); }
QV_BUILTIN(F_D3DDrawWall) { GR_3D_DrawWall(QV_SOLID_ARGS); }
QV_BUILTIN(F_D3DDrawFloor) { GR_3D_DrawFloor(QV_SOLID_ARGS); }
#undef QV_SOLID_ARGS

// --- projections and the world transform --------------------------------------------------------

QV_BUILTIN(F_D3DSetProjection) { D3D_SetProjection(V3(argc, args, 0), V3(argc, args, 3), V3(argc, args, 6)); }
// Starts with the same nine arguments as d3d_set_projection, three vectors of three, and adds four
// single values at 9 to 12.
QV_BUILTIN(F_D3DSetProjectionExt) {
    D3D_SetProjectionExt(V3(argc, args, 0), V3(argc, args, 3), V3(argc, args, 6), ArgSingle(argc, args, 9),
                         ArgSingle(argc, args, 10), ArgSingle(argc, args, 11), ArgSingle(argc, args, 12));
}
QV_BUILTIN(F_D3DSetProjectionOrtho) {
    D3D_SetProjectionOrtho(ArgSingle(argc, args, 0), ArgSingle(argc, args, 1), ArgSingle(argc, args, 2),
                           ArgSingle(argc, args, 3), ArgSingle(argc, args, 4));
}
QV_BUILTIN(F_D3DSetProjectionPerspective) {
    D3D_SetProjectionPerspective(ArgSingle(argc, args, 0), ArgSingle(argc, args, 1), ArgSingle(argc, args, 2),
                                 ArgSingle(argc, args, 3), ArgSingle(argc, args, 4));
}

// The matrix each set and add operation builds from its arguments.
Matrix4 TranslationArgs(int argc, const VMValue* args) {
    return D3D_Translation(ArgSingle(argc, args, 0), ArgSingle(argc, args, 1), ArgSingle(argc, args, 2));
}
// All these helpers share one signature, which lets them serve as the Make parameter of
// F_TransformSet and F_TransformAdd.
Matrix4 ScalingArgs(int argc, const VMValue* args) {
    return D3D_Scaling(ArgSingle(argc, args, 0), ArgSingle(argc, args, 1), ArgSingle(argc, args, 2));
}
Matrix4 RotationXArgs(int argc, const VMValue* args) { return D3D_RotationX(ArgSingle(argc, args, 0)); }
Matrix4 RotationYArgs(int argc, const VMValue* args) { return D3D_RotationY(ArgSingle(argc, args, 0)); }
Matrix4 RotationZArgs(int argc, const VMValue* args) { return D3D_RotationZ(ArgSingle(argc, args, 0)); }
// The three components of the axis come first and the angle is the fourth argument, unlike the
// single-axis rotations, where the angle is argument 0.
Matrix4 RotationAxisArgs(int argc, const VMValue* args) {
    return D3D_RotationAxis(ArgSingle(argc, args, 0), ArgSingle(argc, args, 1), ArgSingle(argc, args, 2),
                            ArgSingle(argc, args, 3));
}

// Make is fixed at compile time, so each instance, such as F_TransformSet<RotationXArgs>, is an
// ordinary built-in function whose address can stand in the table below.
template <Matrix4 (*Make)(int, const VMValue*)> QV_BUILTIN(F_TransformSet) { D3D_TransformSet(Make(argc, args)); }
// Shares its Make functions with F_TransformSet, so a change to ScalingArgs, for example, alters
// both d3d_transform_set_scaling and d3d_transform_add_scaling.
template <Matrix4 (*Make)(int, const VMValue*)> QV_BUILTIN(F_TransformAdd) { D3D_TransformAdd(Make(argc, args)); }

QV_BUILTIN(F_D3DTransformSetIdentity) { D3D_TransformSet(D3D_Identity()); }
QV_BUILTIN(F_D3DTransformStackClear) { D3D_TransformStackClear(); }
// The bool answers of the stack calls become 1 or 0 for the script. Clearing is the one stack call
// that answers nothing.
QV_BUILTIN(F_D3DTransformStackEmpty) { ReturnReal(result, D3D_TransformStackEmpty() ? 1 : 0); }
QV_BUILTIN(F_D3DTransformStackPush) { ReturnReal(result, D3D_TransformStackPush() ? 1 : 0); }
QV_BUILTIN(F_D3DTransformStackPop) { ReturnReal(result, D3D_TransformStackPop() ? 1 : 0); }
QV_BUILTIN(F_D3DTransformStackTop) { ReturnReal(result, D3D_TransformStackTop() ? 1 : 0); }
QV_BUILTIN(F_D3DTransformStackDiscard) { ReturnReal(result, D3D_TransformStackDiscard() ? 1 : 0); }

QV_BUILTIN(F_D3DTransformVertex) {
    if (argc != 3) {
        ReportRuntimeError("Illegal argument count or type", true);
        return;
    }
    // All three kinds are checked before any argument is converted, so the transform never runs on
    // a partly valid set.
    for (int i = 0; i < 3; i++) {
        if (!IsReal(args[i])) {
            ReportRuntimeError("Illegal argument type", true);
            return;
        }
    }
    Vector3 p =
        D3D_TransformVertex(ArgSingle(argc, args, 0), ArgSingle(argc, args, 1), ArgSingle(argc, args, 2));
    // MakeRealArrayValue takes doubles, so the three floats of the point are widened first. The
    // script gets an array of x, y, z.
    double values[3] = {p.x, p.y, p.z};
    MakeRealArrayValue(result, 3, values);
}

// --- matrices and the frustum -------------------------------------------------------------------

// Matrix type 0 view, 1 projection, 2 world; false (with the fatal report) for any other.
bool MatrixType(const VMValue& v, int* type) {
    *type = Value_TruncInt32(ValueAsReal(v));
    // The test is made after truncation, so 2.9 counts as 2 and -0.5 as 0, while 3 and -1 are
    // refused. The number is stored even when refused, so callers may use it only when the answer
    // is true.
    if (*type >= 0 && *type <= 2) return true;
    ReportRuntimeError("Illegal matrix type", true);
    return false;
}

QV_BUILTIN(F_MatrixGet) {
    int type;
    // The else-if chain keeps args[0] from being read unless exactly one argument was given, and
    // reports one error at most. After an error the result is left untouched.
    if (argc != 1) {
        ReportRuntimeError("Illegal argument count", true);
    } else if (!IsReal(args[0])) {
        ReportRuntimeError("Illegal argument type", true);
    } else if (MatrixType(args[0], &type)) {
        // The device matrix is converted on the way out and matrix_set converts it back on the way
        // in, so scripts see the same form that matrix_build and matrix_multiply use.
        ReturnMatrix(result, D3D_FromDevice(GR_D3D_GetMatrix(type)));
    }
}

QV_BUILTIN(F_MatrixSet) {
    int type;
    Matrix4 m;
    if (argc != 2) {
        ReportRuntimeError("Illegal argument count", true);
    } else if (!IsReal(args[0]) || VMValue_Kind(args[1]) != VALUE_ARRAY) {
        // One report covers both arguments: the first must be a real and the second an array. The
        // array's size is judged later, by MatrixArg.
        ReportRuntimeError("Illegal argument type", true);
    } else if (MatrixType(args[0], &type) && MatrixArg(args[1], &m)) {
        // Reached only when both checks in the condition passed. The type is tested first, and a
        // bad one skips MatrixArg, so a call with two bad arguments still gives a single report.
        GR_D3D_SetMatrix(type, D3D_ToDevice(m));
    }
}

QV_BUILTIN(F_MatrixBuild) {
    if (argc != 9) {
        ReportRuntimeError("Illegal argument count or type", true);
        return;
    }
    // The nine arguments go on unchanged in their order, so this check only has to make sure that
    // each is a real.
    for (int i = 0; i < 9; i++) {
        if (!IsReal(args[i])) {
            ReportRuntimeError("Illegal argument type", true);
            return;
        }
    }
    ReturnMatrix(result, D3D_MatrixBuild(
                             ArgSingle(argc, args, 0), ArgSingle(argc, args, 1), ArgSingle(argc, args, 2),
                             ArgSingle(argc, args, 3), ArgSingle(argc, args, 4), ArgSingle(argc, args, 5),
                             ArgSingle(argc, args, 6), ArgSingle(argc, args, 7), ArgSingle(argc, args, 8)));
}

QV_BUILTIN(F_MatrixMultiply) {
    Matrix4 a, b, product;
    if (argc != 2) {
        ReportRuntimeError("Illegal argument count", true);
    } else if (VMValue_Kind(args[0]) != VALUE_ARRAY || VMValue_Kind(args[1]) != VALUE_ARRAY) {
        ReportRuntimeError("Illegal argument type", true);
    } else if (MatrixArg(args[0], &a) && MatrixArg(args[1], &b)) {
        // The script's first argument is the left operand. Matrix multiplication does not commute,
        // so swapping a and b would change the result. The product has its own storage, so neither
        // input is overwritten while it is being read.
        Matrix4_Multiply(&product, &a, &b);
        ReturnMatrix(result, product);
    }
}

QV_BUILTIN(F_FrustumBuild) {
    if (argc != 0) {
        ReportRuntimeError("Illegal argument count or type", true);
        return;
    }
    // Takes nothing and returns nothing to the script. The sphere test below passes only the
    // sphere, so the frustum it is tested against is state kept behind the D3D_ calls.
    D3D_FrustumBuild();
}

QV_BUILTIN(F_FrustumTestSphere) {
    if (argc != 4) {
        ReportRuntimeError("Illegal argument count", true);
    } else if (!IsReal(args[0])) {
        ReportRuntimeError("Illegal argument type", true);
    } else {
        // The first three arguments are the centre and the fourth the radius; the bool becomes 1
        // or 0.
        ReturnReal(result, D3D_FrustumTestSphere(ArgSingle(argc, args, 0), ArgSingle(argc, args, 1),
                                                 ArgSingle(argc, args, 2), ArgSingle(argc, args, 3))
                               ? 1
                               : 0);
    }
}

// --- lights -------------------------------------------------------------------------------------

QV_BUILTIN(F_D3DLightDefineAmbient) {
    // A missing or non-real argument is ignored without any report, unlike in the matrix built-ins
    // above, and the ambient light stays as it was.
    if (argc >= 1 && IsReal(args[0])) D3D_LightDefineAmbient(static_cast<uint32_t>(ArgTrunc(argc, args, 0)));
}

// Shared ending of the light calls. An index out of range is reported as an error the game can go
// on from, and the script gets -1 either way, so the return value does not tell success from
// failure.
void LightResult(VMValue& result, bool inRange) {
    if (!inRange) ReportRuntimeError("Light index out of range - must be between 0 and 7 (inclusive)", false);
    ReturnReal(result, -1);
}

QV_BUILTIN(F_D3DLightDefineDirection) {
    LightResult(result, D3D_LightDefineDirection(ArgTrunc(argc, args, 0), ArgSingle(argc, args, 1),
                                                 ArgSingle(argc, args, 2), ArgSingle(argc, args, 3),
                                                 static_cast<uint32_t>(ArgTrunc(argc, args, 4))));
}
// The extra range value at argument 4 moves the colour to 5; for a directional light the colour is
// at 4.
QV_BUILTIN(F_D3DLightDefinePoint) {
    LightResult(result, D3D_LightDefinePoint(ArgTrunc(argc, args, 0), ArgSingle(argc, args, 1),
                                             ArgSingle(argc, args, 2), ArgSingle(argc, args, 3),
                                             ArgSingle(argc, args, 4),
                                             static_cast<uint32_t>(ArgTrunc(argc, args, 5))));
}
QV_BUILTIN(F_D3DLightEnable) { LightResult(result, D3D_LightEnable(ArgTrunc(argc, args, 0), On(argc, args, 1))); }

// --- models -------------------------------------------------------------------------------------

int ModelArg(int argc, const VMValue* args) { return ArgRound(argc, args, 0); }

QV_BUILTIN(F_D3DModelCreate) { ReturnReal(result, D3D_ModelCreate()); }
QV_BUILTIN(F_D3DModelDestroy) { D3D_ModelDestroy(ModelArg(argc, args)); }
QV_BUILTIN(F_D3DModelClear) { D3D_ModelClear(ModelArg(argc, args)); }

QV_BUILTIN(F_D3DModelSave) {
    // Set before the checks so that every early return answers -1. Nothing changes it later, so a
    // completed save answers -1 as well.
    ReturnReal(result, -1);
    if (argc < 2 || !IsReal(args[0]) || VMValue_Kind(args[1]) != VALUE_STRING) return;
    int index = ModelArg(argc, args);
    if (!D3D_ModelExists(index)) return;
    std::string text = D3D_ModelToText(index);
    // The length is passed explicitly, and text is a local that outlives the call, so the pointer
    // stays valid while the file is written.
    LoadSave_WriteSaveFile(args[1].str, text.data(), static_cast<int>(text.size()));
}

QV_BUILTIN(F_D3DModelLoad) {
    // The answers are -1 for unusable arguments, 0 when no file has that name and 1 once a file
    // was found.
    ReturnReal(result, -1);
    if (argc < 2 || !IsReal(args[0]) || VMValue_Kind(args[1]) != VALUE_STRING) return;
    // A string value may hold a null pointer; the empty string takes its place so that the lookups
    // and the %s below get a real string.
    const char* name = args[1].str ? args[1].str : "";
    int index = ModelArg(argc, args);
    // A save file wins over a bundled file of the same name. The outcome is kept because the read
    // further down must go to the same place that was found here.
    bool saved = LoadSave_SaveFileExists(name);
    if (!saved && !LoadSave_BundleFileExists(name)) {
        g_MainConsole->Output("d3d_model_load - unable to find file %s\n", name);
        ReturnReal(result, 0);
        return;
    }
    // Set before the model is looked up, so a found file answers 1 even when the index names no
    // model.
    ReturnReal(result, 1);
    // Leaving here, before anything is read, means there is no buffer to free on this path.
    if (!D3D_ModelExists(index)) return;
    // Clearing first makes a load replace the model's contents rather than add to them.
    D3D_ModelClear(index);
    // Starts at 0 so that a reader which leaves size alone counts as having read nothing.
    int size = 0;
    void* data = saved ? LoadSave_ReadSaveFile(name, &size) : LoadSave_ReadBundleFile(name, &size);
    // A file that is found but cannot be read or holds no model leaves the model empty.
    if (data && size > 0) D3D_ModelFromText(index, static_cast<const char*>(data), static_cast<size_t>(size));
    // The buffer belongs to this function once it is read, so it is freed even when its size was 0
    // and no text was parsed.
    if (data) MemoryManager::Free(data);
}

QV_BUILTIN(F_D3DModelDraw) {
    // Argument 0 is the model, 1 to 3 the position and 4 the texture, where a missing texture
    // becomes -1.
    D3D_ModelDraw(ModelArg(argc, args), ArgSingle(argc, args, 1), ArgSingle(argc, args, 2),
                  ArgSingle(argc, args, 3), TextureArg(argc, args, 4));
}

// One adding call: the model index, then the command's values. Colours and steps are rounded, closed
// becomes 1 or 0 and the primitive kind is rounded.
template <int Kind> QV_BUILTIN(F_D3DModelAdd) {
    // Zero-filled, so values the script did not give go on as 0. For d3d_model_vertex only the
    // first three are set and the other seven stay 0.
    double values[10] = {};
    // Script argument 0 is the model index, so values[i] comes from argument i + 1. Ten values
    // suffice for the longest calls, which have 11 arguments with the index.
    for (int i = 0; i < 10 && i + 1 < argc; i++) {
        // Kinds 11 and 12 are the cylinder and the cone. Their values[8] is script argument 9, the
        // closed switch: it follows the index, six corner coordinates and two repeats. It has to
        // go through On, since rounding would keep a 2 as 2 and turn -1 into a set flag.
        if ((Kind == 11 || Kind == 12) && i == 8)
            values[i] = On(argc, args, i + 1) ? 1 : 0;
        else if (Kind == 0 || D3D_ModelIntegerField(Kind, i))
            values[i] = ArgRound(argc, args, i + 1);
        else
            values[i] = ArgReal(argc, args, i + 1);
    }
    // Kind 0, the start of a primitive, carries just its primitive kind; every other command is
    // handed all ten values, with the unused ones at 0.
    D3D_ModelAddCommand(ModelArg(argc, args), Kind, values, Kind == 0 ? 1 : 10);
}

// Each entry gives the script name, the number of arguments and the function. The color and colour
// spellings share one function. The number in F_D3DModelAdd is the command kind passed on to
// D3D_ModelAddCommand and tested inside the template, so it cannot be changed here alone. The
// table is constexpr with static storage because RegisterFamily takes it as a template argument.
constexpr BuiltinEntry kD3dFunctions[] = {
    {"d3d_start", 0, F_D3DStart},
    {"d3d_end", 0, F_D3DEnd},
    {"d3d_set_perspective", 1, F_D3DSetPerspective},
    {"d3d_set_hidden", 1, F_D3DSetHidden},
    {"d3d_set_lighting", 1, F_D3DSetLighting},
    {"d3d_set_shading", 1, F_D3DSetShading},
    {"d3d_set_culling", 1, F_D3DSetCulling},
    {"d3d_set_zwriteenable", 1, F_D3DSetZWriteEnable},
    {"d3d_set_depth", 1, F_D3DSetDepth},
    {"d3d_set_fog", 4, F_D3DSetFog},
    {"d3d_primitive_begin", 1, F_D3DPrimitiveBegin},
    {"d3d_primitive_begin_texture", 2, F_D3DPrimitiveBeginTexture},
    {"d3d_primitive_end", 0, F_D3DPrimitiveEnd},
    {"d3d_vertex", 3, F_D3DVertex},
    {"d3d_vertex_color", 5, F_D3DVertexColour},
    {"d3d_vertex_colour", 5, F_D3DVertexColour},
    {"d3d_vertex_texture", 5, F_D3DVertexTexture},
    {"d3d_vertex_texture_color", 7, F_D3DVertexTextureColour},
    {"d3d_vertex_texture_colour", 7, F_D3DVertexTextureColour},
    {"d3d_vertex_normal", 6, F_D3DVertexNormal},
    {"d3d_vertex_normal_color", 8, F_D3DVertexNormalColour},
    {"d3d_vertex_normal_colour", 8, F_D3DVertexNormalColour},
    {"d3d_vertex_normal_texture", 8, F_D3DVertexNormalTexture},
    {"d3d_vertex_normal_texture_color", 10, F_D3DVertexNormalTextureColour},
    {"d3d_vertex_normal_texture_colour", 10, F_D3DVertexNormalTextureColour},
    {"d3d_draw_block", 9, F_D3DDrawBlock},
    {"d3d_draw_cylinder", 11, F_D3DDrawCylinder},
    {"d3d_draw_cone", 11, F_D3DDrawCone},
    {"d3d_draw_ellipsoid", 10, F_D3DDrawEllipsoid},
    {"d3d_draw_wall", 9, F_D3DDrawWall},
    {"d3d_draw_floor", 9, F_D3DDrawFloor},
    {"d3d_set_projection", 9, F_D3DSetProjection},
    {"d3d_set_projection_ext", 13, F_D3DSetProjectionExt},
    {"d3d_set_projection_ortho", 5, F_D3DSetProjectionOrtho},
    {"d3d_set_projection_perspective", 5, F_D3DSetProjectionPerspective},
    {"d3d_transform_set_identity", 0, F_D3DTransformSetIdentity},
    {"d3d_transform_set_translation", 3, F_TransformSet<TranslationArgs>},
    {"d3d_transform_set_scaling", 3, F_TransformSet<ScalingArgs>},
    {"d3d_transform_set_rotation_x", 1, F_TransformSet<RotationXArgs>},
    {"d3d_transform_set_rotation_y", 1, F_TransformSet<RotationYArgs>},
    {"d3d_transform_set_rotation_z", 1, F_TransformSet<RotationZArgs>},
    {"d3d_transform_set_rotation_axis", 4, F_TransformSet<RotationAxisArgs>},
    {"d3d_transform_add_translation", 3, F_TransformAdd<TranslationArgs>},
    {"d3d_transform_add_scaling", 3, F_TransformAdd<ScalingArgs>},
    {"d3d_transform_add_rotation_x", 1, F_TransformAdd<RotationXArgs>},
    {"d3d_transform_add_rotation_y", 1, F_TransformAdd<RotationYArgs>},
    {"d3d_transform_add_rotation_z", 1, F_TransformAdd<RotationZArgs>},
    {"d3d_transform_add_rotation_axis", 4, F_TransformAdd<RotationAxisArgs>},
    {"d3d_transform_stack_clear", 0, F_D3DTransformStackClear},
    {"d3d_transform_stack_empty", 0, F_D3DTransformStackEmpty},
    {"d3d_transform_stack_push", 0, F_D3DTransformStackPush},
    {"d3d_transform_stack_pop", 0, F_D3DTransformStackPop},
    {"d3d_transform_stack_top", 0, F_D3DTransformStackTop},
    {"d3d_transform_stack_discard", 0, F_D3DTransformStackDiscard},
    {"d3d_transform_vertex", 3, F_D3DTransformVertex},
    {"matrix_get", 1, F_MatrixGet},
    {"matrix_set", 2, F_MatrixSet},
    {"matrix_build", 9, F_MatrixBuild},
    {"matrix_multiply", 2, F_MatrixMultiply},
    {"frustum_build", 0, F_FrustumBuild},
    {"frustum_test_sphere", 4, F_FrustumTestSphere},
    {"d3d_light_define_ambient", 1, F_D3DLightDefineAmbient},
    {"d3d_light_define_direction", 5, F_D3DLightDefineDirection},
    {"d3d_light_define_point", 6, F_D3DLightDefinePoint},
    {"d3d_light_enable", 2, F_D3DLightEnable},
    {"d3d_model_create", 0, F_D3DModelCreate},
    {"d3d_model_destroy", 1, F_D3DModelDestroy},
    {"d3d_model_clear", 1, F_D3DModelClear},
    {"d3d_model_load", 2, F_D3DModelLoad},
    {"d3d_model_save", 2, WholeSave<F_D3DModelSave>},
    {"d3d_model_draw", 5, F_D3DModelDraw},
    {"d3d_model_primitive_begin", 2, F_D3DModelAdd<0>},
    {"d3d_model_primitive_end", 1, F_D3DModelAdd<1>},
    {"d3d_model_vertex", 4, F_D3DModelAdd<2>},
    {"d3d_model_vertex_color", 6, F_D3DModelAdd<3>},
    {"d3d_model_vertex_colour", 6, F_D3DModelAdd<3>},
    {"d3d_model_vertex_texture", 6, F_D3DModelAdd<4>},
    {"d3d_model_vertex_texture_color", 8, F_D3DModelAdd<5>},
    {"d3d_model_vertex_texture_colour", 8, F_D3DModelAdd<5>},
    {"d3d_model_vertex_normal", 7, F_D3DModelAdd<6>},
    {"d3d_model_vertex_normal_color", 9, F_D3DModelAdd<7>},
    {"d3d_model_vertex_normal_texture", 9, F_D3DModelAdd<8>},
    {"d3d_model_vertex_normal_texture_color", 11, F_D3DModelAdd<9>},
    {"d3d_model_vertex_normal_texture_colour", 11, F_D3DModelAdd<9>},
    {"d3d_model_block", 9, F_D3DModelAdd<10>},
    {"d3d_model_cylinder", 11, F_D3DModelAdd<11>},
    {"d3d_model_cone", 11, F_D3DModelAdd<12>},
    {"d3d_model_ellipsoid", 10, F_D3DModelAdd<13>},
    {"d3d_model_wall", 9, F_D3DModelAdd<14>},
    {"d3d_model_floor", 9, F_D3DModelAdd<15>},
    {"Nubo_EnableAlphaBlend", 1, F_EnableAlphaBlend},
    {"draw_enable_alphablend", 1, F_EnableAlphaBlend},
    {"draw_texture_flush", 0, F_DrawTextureFlush},
};

} // namespace

// The only function here visible to other files. The built-ins sit in the unnamed namespace and
// are reached through the table, so a new one stays unknown to scripts until it has an entry
// there.
void InitD3DFunctions() { RegisterFamily<kD3dFunctions>(); }
