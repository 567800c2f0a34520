#pragma once
// The image file library's C interface: one header per concern, gathered here.
#include "im_status.h"
#include "im_header.h"
#include "im_stream.h"
#include "im_section.h"
#include "im_exthdr.h"
#include "im_fields.h"
#include "im_attrs.h"
#include "im_lines.h"
