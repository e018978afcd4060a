#pragma once
// The transaction check of the NMOS node's settings, registered with the parameter server as
// a dependency validator; the server asks it on its own threads. It keeps no state.
#include "csf/ICsfHandler.h"

class NmosValidator : public CSF::ICsfHandler {};
