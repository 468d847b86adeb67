#pragma once

#include "Support/Bytes.hpp"

// Raw bytes as they travel between an app, the daemon and the gate.
using support::Bytes;
using support::ByteView;
