// The video list's handlers: adding videos, folder import, dropped files and
// the list's commands.
#include "main.h"

void TAppForm::Add1Click() {}
void TAppForm::AddFolder1Click() {}
void TAppForm::Open1Click() {}
void TAppForm::ShowinExplorer1Click() {}
void TAppForm::Delete1Click() {}
void TAppForm::DeleteAll1Click() {}
void TAppForm::Properties1Click() {}
void TAppForm::ListView1DblClick() {}
