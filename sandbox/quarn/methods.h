// Registration of the served methods, service by service.
#pragma once

#include "sandbox/quarn/method_table.h"

namespace vorn::sandbox::quarn {

class MemberClusters;
class HelmStore;
class CannedAnswers;
class CloudShells;

void RegisterClusterMethods(MethodTable& table, MemberClusters& clusters);
void RegisterCoreMethods(MethodTable& table, MemberClusters& clusters);
void RegisterAppsMethods(MethodTable& table, MemberClusters& clusters);
void RegisterBatchMethods(MethodTable& table, MemberClusters& clusters);
void RegisterApiextensionsMethods(MethodTable& table, MemberClusters& clusters);
void RegisterAddonMethods(MethodTable& table, HelmStore& helm);
// Image, metrics and GPU settings from canned answers; cloud shells as records.
void RegisterCannedMethods(MethodTable& table, CannedAnswers& canned, CloudShells& shells);

}  // namespace vorn::sandbox::quarn
