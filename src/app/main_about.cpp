// "About...".
#include "main.h"

void TAppForm::About1Click() {}
