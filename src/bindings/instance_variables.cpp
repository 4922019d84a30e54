// The rows of the variables that belong to the instance whose code runs, plus the few global values
// registered among them (async_load, iap_data, display_aa, delta_time, webgl_enabled).
#include <cstdint>

#include "bindings/builtin_variables.h"
#include "bindings/iap_store.h"
#include "bindings/physics_variables.h"
#include "bindings/variable_table.h"
#include "render/d3d_device.h"
#include "runtime/field_access.h"
#include "runtime/run_state.h"

namespace {

// Ties script variable names to getters and setters through one constant table, which
// InitInstanceVariables registers. Rows for plain instance fields are stamped from the GetField
// and SetField templates, which reach the instance through the function pointers of
// Bindings_InstanceFieldAccess; a setter first passes the written real through Convert. When those
// pointers are null the access is reported by name and still counts as handled, while a null
// instance makes it fail. The other rows read run state, the display record or the purchase store,
// or point at the physics accessors.
constexpr const char* kFieldNames[] = {
    "x",
    "y",
    "xprevious",
    "yprevious",
    "xstart",
    "ystart",
    "hspeed",
    "vspeed",
    "direction",
    "speed",
    "friction",
    "gravity",
    "gravity_direction",
    "object_index",
    "id",
    "alarm",
    "solid",
    "visible",
    "persistent",
    "depth",
    "bbox_left",
    "bbox_right",
    "bbox_top",
    "bbox_bottom",
    "sprite_index",
    "image_index",
    "image_number",
    "sprite_width",
    "sprite_height",
    "sprite_xoffset",
    "sprite_yoffset",
    "image_xscale",
    "image_yscale",
    "image_angle",
    "image_alpha",
    "image_blend",
    "image_speed",
    "mask_index",
    "path_index",
    "path_position",
    "path_positionprevious",
    "path_speed",
    "path_scale",
    "path_orientation",
    "path_endaction",
    "timeline_index",
    "timeline_position",
    "timeline_speed",
    "timeline_running",
    "timeline_loop",
};
// GetField and SetField index the names by the enum value, so each name must stand at the position
// of its InstanceField. The assertion catches a missing or extra name, but not two that are
// swapped.
static_assert(std::size(kFieldNames) == static_cast<size_t>(InstanceField::Count));

constexpr int kAlarmCount = 12;

// How a setter turns the written real into the stored value.
enum class Store { Single, NarrowRound, NarrowRoundTestB, TestA };

// Store::NarrowRoundTestB tests the number after rounding, so a fraction that rounds to 0 stores
// 0.0 and a written 5 stores 1.0. Store::TestA hands TruthA the unrounded value instead, so the
// two may disagree on fractions.
double Convert(Store store, double v) {
    switch (store) {
    case Store::Single:
        return Narrow(v);
    case Store::NarrowRound:
        return NarrowRound(v);
    case Store::NarrowRoundTestB:
        return NarrowRound(v) != 0 ? 1.0 : 0.0;
    case Store::TestA:
        return TruthA(v) ? 1.0 : 0.0;
    }
    // Reached only by a value outside the four enumerators, since every case returns.
    return v;
}

// Only alarm has slots, with kAlarmCount as the bound given to SlotIndex. For any other field the
// index is dropped, so x[3] reaches the same value as x.
int FieldIndex(InstanceField field, int packedIndex) {
    return field == InstanceField::Alarm ? SlotIndex(packedIndex, kAlarmCount) : 0;
}

// Without the instance module the variable says so; without an instance the read fails.
template <InstanceField F> bool GetField(CInstance* self, int packedIndex, VMValue* out) {
    // Tested before self, so a missing module is reported even when there is no instance. The read
    // then succeeds with 0 rather than failing.
    if (!Bindings_InstanceFieldAccess().get) {
        ReportNotAvailable(kFieldNames[static_cast<int>(F)]);
        OutReal(out, 0.0);
        return true;
    }
    double value = 0.0;
    // The null test comes first so that get is not called without an instance. On failure out is
    // left unwritten.
    if (!self || !Bindings_InstanceFieldAccess().get(self, F, FieldIndex(F, packedIndex), &value)) return false;
    // Going through int32_t first keeps the bit pattern of a negative colour: -1 reads as
    // 4294967295. The value has to fit 32 signed bits, as the cast from double is undefined beyond
    // them.
    if constexpr (F == InstanceField::ImageBlend)
        value = static_cast<uint32_t>(static_cast<int32_t>(value)); // colours read unsigned
    OutReal(out, value);
    return true;
}

// The conversion is fixed per table row at compile time, so the set function receives a number
// already rounded or reduced to 0 or 1.
template <InstanceField F, Store S> bool SetField(CInstance* self, int packedIndex, VMValue* value) {
    // Without the module the write is dropped after the report, yet true is returned so that it
    // does not count as a failure.
    if (!Bindings_InstanceFieldAccess().set) {
        ReportNotAvailable(kFieldNames[static_cast<int>(F)]);
        return true;
    }
    if (!self) return false;
    return Bindings_InstanceFieldAccess().set(self, F, FieldIndex(F, packedIndex), Convert(S, ValueAsReal(*value)));
}

// image_single: -1 while the image animates, else the frame it is frozen on.
bool GetImageSingle(CInstance* self, int, VMValue* out) {
    // The name is a literal because image_single has no InstanceField of its own and so no entry
    // in kFieldNames.
    if (!Bindings_InstanceFieldAccess().get) {
        ReportNotAvailable("image_single");
        OutReal(out, 0.0);
        return true;
    }
    double speed = 0.0, index = 0.0;
    // Both fields must be read before anything is written to out; if either read fails, the whole
    // read does.
    if (!self || !Bindings_InstanceFieldAccess().get(self, InstanceField::ImageSpeed, 0, &speed) ||
        !Bindings_InstanceFieldAccess().get(self, InstanceField::ImageIndex, 0, &index))
        return false;
    // With image_index 3, a speed of 0.5 gives -1 and a speed of 0 gives 3. A negative speed
    // counts as animating too.
    OutReal(out, speed != 0.0 ? -1.0 : index);
    return true;
}

// One written number drives two fields, mirroring GetImageSingle: a negative one starts the
// animation, any other freezes it on that frame.
bool SetImageSingle(CInstance* self, int, VMValue* value) {
    if (!Bindings_InstanceFieldAccess().set) {
        ReportNotAvailable("image_single");
        return true;
    }
    if (!self) return false;
    double v = ValueAsReal(*value);
    // The speed becomes 1 whatever it was before the freeze, and image_index stays where it is.
    if (v < 0) return Bindings_InstanceFieldAccess().set(self, InstanceField::ImageSpeed, 0, 1.0);
    // Writing 2 sets image_index to 2 and then image_speed to 0, so the next read gives 2. If the
    // index write fails, the speed is left alone.
    return Bindings_InstanceFieldAccess().set(self, InstanceField::ImageIndex, 0, Narrow(v)) &&
           Bindings_InstanceFieldAccess().set(self, InstanceField::ImageSpeed, 0, 0.0);
}

// This getter and the global ones below ignore the instance, so they also answer when self is
// null.
bool GetAsyncLoad(CInstance*, int, VMValue* out) {
    OutReal(out, g_Run.asyncLoad);
    return true;
}
bool GetIapData(CInstance*, int, VMValue* out) {
    OutReal(out, IAP_DataHandle());
    return true;
}
bool GetDeltaTime(CInstance*, int, VMValue* out) {
    OutReal(out, static_cast<double>(g_Run.deltaTime));
    return true;
}
// The sample counts the display accepts, recorded when the device was made.
bool GetDisplayAa(CInstance*, int, VMValue* out) {
    OutReal(out, g_Display.multisampleMask);
    return true;
}
// A constant 1, read from no state.
bool GetWebglEnabled(CInstance*, int, VMValue* out) {
    OutReal(out, 1.0);
    return true;
}

using F = InstanceField;
// F here is the InstanceField alias above, not the template parameter of the same name, so a row
// can give the bare enumerator.
#define QV_FIELD(name, field, store)                                                                         \
    { name, GetField<F::field>, SetField<F::field, Store::store> }
// Gives no setter, for fields scripts may only read.
#define QV_FIELD_READ(name, field)                                                                           \
    { name, GetField<F::field> }

// The third argument of a QV_FIELD row decides what a script write turns into: whole-number fields
// such as sprite_index round, while solid, visible and persistent round and then become 0 or 1.
// The name in the row is the registered one; kFieldNames serves the reports, so both spellings
// should agree.
constexpr VariableEntry kInstanceVariables[] = {
    QV_FIELD("x", X, Single),
    QV_FIELD("y", Y, Single),
    QV_FIELD("xprevious", XPrevious, Single),
    QV_FIELD("yprevious", YPrevious, Single),
    QV_FIELD("xstart", XStart, Single),
    QV_FIELD("ystart", YStart, Single),
    QV_FIELD("hspeed", HSpeed, Single),
    QV_FIELD("vspeed", VSpeed, Single),
    QV_FIELD("direction", Direction, Single),
    QV_FIELD("speed", Speed, Single),
    QV_FIELD("friction", Friction, Single),
    QV_FIELD("gravity", Gravity, Single),
    QV_FIELD("gravity_direction", GravityDirection, Single),
    QV_FIELD_READ("object_index", ObjectIndex),
    QV_FIELD_READ("id", Id),
    QV_FIELD("alarm", Alarm, NarrowRound),
    QV_FIELD("solid", Solid, NarrowRoundTestB),
    QV_FIELD("visible", Visible, NarrowRoundTestB),
    QV_FIELD("persistent", Persistent, NarrowRoundTestB),
    QV_FIELD("depth", Depth, Single),
    QV_FIELD_READ("bbox_left", BBoxLeft),
    QV_FIELD_READ("bbox_right", BBoxRight),
    QV_FIELD_READ("bbox_top", BBoxTop),
    QV_FIELD_READ("bbox_bottom", BBoxBottom),
    QV_FIELD("sprite_index", SpriteIndex, NarrowRound),
    QV_FIELD("image_index", ImageIndex, Single),
    {"image_single", GetImageSingle, SetImageSingle},
    QV_FIELD_READ("image_number", ImageNumber),
    QV_FIELD_READ("sprite_width", SpriteWidth),
    QV_FIELD_READ("sprite_height", SpriteHeight),
    QV_FIELD_READ("sprite_xoffset", SpriteXOffset),
    QV_FIELD_READ("sprite_yoffset", SpriteYOffset),
    QV_FIELD("image_xscale", ImageXScale, Single),
    QV_FIELD("image_yscale", ImageYScale, Single),
    QV_FIELD("image_angle", ImageAngle, Single),
    QV_FIELD("image_alpha", ImageAlpha, Single),
    QV_FIELD("image_blend", ImageBlend, NarrowRound),
    QV_FIELD("image_speed", ImageSpeed, Single),
    QV_FIELD("mask_index", MaskIndex, NarrowRound),
    QV_FIELD_READ("path_index", PathIndex),
    QV_FIELD("path_position", PathPosition, Single),
    QV_FIELD("path_positionprevious", PathPositionPrevious, Single),
    QV_FIELD("path_speed", PathSpeed, Single),
    QV_FIELD("path_scale", PathScale, Single),
    QV_FIELD("path_orientation", PathOrientation, Single),
    QV_FIELD("path_endaction", PathEndAction, NarrowRound),
    QV_FIELD("timeline_index", TimelineIndex, NarrowRound),
    QV_FIELD("timeline_position", TimelinePosition, Single),
    QV_FIELD("timeline_speed", TimelineSpeed, Single),
    QV_FIELD("timeline_running", TimelineRunning, TestA),
    QV_FIELD("timeline_loop", TimelineLoop, TestA),
    {"async_load", GetAsyncLoad},
    {"iap_data", GetIapData},
    {"phy_rotation", GetPhyRotation, SetPhyRotation},
    {"phy_position_x", GetPhyPositionX, SetPhyPositionX},
    {"phy_position_y", GetPhyPositionY, SetPhyPositionY},
    {"phy_angular_velocity", GetPhyAngularVelocity, SetPhyAngularVelocity},
    {"phy_linear_velocity_x", GetPhyLinearVelocityX, SetPhyLinearVelocityX},
    {"phy_linear_velocity_y", GetPhyLinearVelocityY, SetPhyLinearVelocityY},
    {"phy_speed_x", GetPhySpeedX, SetPhySpeedX},
    {"phy_speed_y", GetPhySpeedY, SetPhySpeedY},
    {"phy_angular_damping", GetPhyAngularDamping, SetPhyAngularDamping},
    {"phy_linear_damping", GetPhyLinearDamping, SetPhyLinearDamping},
    {"phy_bullet", GetPhyBullet, SetPhyBullet},
    {"phy_fixed_rotation", GetPhyFixedRotation, SetPhyFixedRotation},
    {"phy_active", GetPhyActive, SetPhyActive},
    {"phy_mass", GetPhyMass},
    {"phy_inertia", GetPhyInertia},
    {"phy_com_x", GetPhyComX},
    {"phy_com_y", GetPhyComY},
    {"phy_speed", GetPhySpeed},
    {"phy_dynamic", GetPhyDynamic},
    {"phy_kinematic", GetPhyKinematic},
    {"phy_sleeping", GetPhySleeping},
    {"phy_position_xprevious", GetPhyPositionXPrevious},
    {"phy_position_yprevious", GetPhyPositionYPrevious},
    {"phy_collision_points", GetPhyCollisionPoints},
    {"phy_collision_x", GetPhyCollisionX},
    {"phy_collision_y", GetPhyCollisionY},
    {"phy_col_normal_x", GetPhyColNormalX},
    {"phy_col_normal_y", GetPhyColNormalY},
    {"display_aa", GetDisplayAa},
    {"delta_time", GetDeltaTime},
    {"webgl_enabled", GetWebglEnabled},
};
// Adding or removing a row means changing this number too, so one lost by accident stops the
// build.
static_assert(std::size(kInstanceVariables) == 84);

#undef QV_FIELD
#undef QV_FIELD_READ

} // namespace


// The only function here visible outside the file. The table is a template argument, so it must
// remain a compile-time constant.
void InitInstanceVariables() { RegisterVariables<kInstanceVariables>(); }
