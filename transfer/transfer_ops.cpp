#include "transfer/transfer_ops.h"
