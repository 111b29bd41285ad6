#include "videolist.h"
