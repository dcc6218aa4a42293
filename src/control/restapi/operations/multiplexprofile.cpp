/*
 * Binds the parameters of the multiplex profile operations. Each keeps a pointer to the request
 * and asks the binder for each named parameter in turn; only the save operation also reads a body,
 * before its texts.
 */
#include "control/restapi/operations/multiplexprofile.h"

namespace orvane::control::restapi::operations {

void ListMuxProfilesParams::BindRequest(Binder& binder) {
  HTTPRequest = &binder.request();
  binder.Text("comm_profile", CommProfile);
}

void SaveMuxProfileParams::BindRequest(Binder& binder) {
  HTTPRequest = &binder.request();
  binder.Body(Body);
  binder.Text("comm_profile", CommProfile);
}

void FetchMuxProfileParams::BindRequest(Binder& binder) {
  HTTPRequest = &binder.request();
  binder.Text("cls_id", ClsID);
  binder.Text("cls_type", ClsType);
  binder.Text("comm_profile", CommProfile);
}

void ActivateMuxProfileParams::BindRequest(Binder& binder) {
  HTTPRequest = &binder.request();
  // "active" is read as a flag into a bool.
  binder.Flag("active", Active);
  binder.Text("cls_id", ClsID);
  binder.Text("cls_type", ClsType);
  binder.Text("comm_profile", CommProfile);
}

void DeleteMuxProfileParams::BindRequest(Binder& binder) {
  HTTPRequest = &binder.request();
  binder.Text("cls_id", ClsID);
  binder.Text("cls_type", ClsType);
  binder.Text("comm_profile", CommProfile);
}

}  // namespace orvane::control::restapi::operations
