// The values of the build tool's stand-in mexfilerequiredapiversion.
#pragma once

constexpr unsigned int STAND_IN_BUILT_BY_RELEASE = 0x5EA1D001;
constexpr unsigned int STAND_IN_TARGET_API_VERSION = 0x5EA1D002;
