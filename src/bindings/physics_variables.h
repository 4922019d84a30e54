// The phy_ rows of the instance variables: the body of the calling instance in pixels, pixels per
// second, pixels per step and degrees, and the contact whose collision event runs.
#pragma once

#include "script/value.h"
#include "services/debugger.h"

class CInstance;

#define QV_PHY_GET(name) bool name(CInstance* self, int arrayIndex, VMValue* out)
#define QV_PHY_SET(name) bool name(CInstance* self, int arrayIndex, VMValue* value)

QV_PHY_GET(GetPhyRotation);
QV_PHY_SET(SetPhyRotation);
QV_PHY_GET(GetPhyPositionX);
QV_PHY_SET(SetPhyPositionX);
QV_PHY_GET(GetPhyPositionY);
QV_PHY_SET(SetPhyPositionY);
QV_PHY_GET(GetPhyAngularVelocity);
QV_PHY_SET(SetPhyAngularVelocity);
QV_PHY_GET(GetPhyLinearVelocityX);
QV_PHY_SET(SetPhyLinearVelocityX);
QV_PHY_GET(GetPhyLinearVelocityY);
QV_PHY_SET(SetPhyLinearVelocityY);
QV_PHY_GET(GetPhySpeedX);
QV_PHY_SET(SetPhySpeedX);
QV_PHY_GET(GetPhySpeedY);
QV_PHY_SET(SetPhySpeedY);
QV_PHY_GET(GetPhyAngularDamping);
QV_PHY_SET(SetPhyAngularDamping);
QV_PHY_GET(GetPhyLinearDamping);
QV_PHY_SET(SetPhyLinearDamping);
QV_PHY_GET(GetPhyBullet);
QV_PHY_SET(SetPhyBullet);
QV_PHY_GET(GetPhyFixedRotation);
QV_PHY_SET(SetPhyFixedRotation);
QV_PHY_GET(GetPhyActive);
QV_PHY_SET(SetPhyActive);
QV_PHY_GET(GetPhyMass);
QV_PHY_GET(GetPhyInertia);
QV_PHY_GET(GetPhyComX);
QV_PHY_GET(GetPhyComY);
QV_PHY_GET(GetPhySpeed);
QV_PHY_GET(GetPhyDynamic);
QV_PHY_GET(GetPhyKinematic);
QV_PHY_GET(GetPhySleeping);
QV_PHY_GET(GetPhyPositionXPrevious);
QV_PHY_GET(GetPhyPositionYPrevious);
QV_PHY_GET(GetPhyCollisionPoints);
QV_PHY_GET(GetPhyCollisionX);
QV_PHY_GET(GetPhyCollisionY);
QV_PHY_GET(GetPhyColNormalX);
QV_PHY_GET(GetPhyColNormalY);

// The debugger's instance page reads the bodies through the same readers, in its order.
extern const DebugPhysicsRead kPhysicsDebuggerReaders[kDebugPhysicsFields];

#undef QV_PHY_GET
#undef QV_PHY_SET
