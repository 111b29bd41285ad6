#include "watermarkoptions.h"
