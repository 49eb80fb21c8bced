#pragma once
// The product-server stand-in now lives in support/product_server/.
#include "support/product_server/stand_in.hpp"
