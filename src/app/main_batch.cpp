// The watermark options' handlers and the batch run.
#include "main.h"

void TAppForm::Mpeg41Click() {}
void TAppForm::OpenH2641Click() {}
void TAppForm::Button1Click() {}
void TAppForm::Button2Click() {}
void TAppForm::BitBtn1Click() {}
void TAppForm::BitBtn2Click() {}
void TAppForm::BitBtn3Click() {}
