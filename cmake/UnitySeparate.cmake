# Library sources compiled on their own when a library is built in batches
# (STUBFORGE_UNITY_LIBRARIES): each keeps a file-local name that another
# source of its library keeps too, or a file-local type in a member of one
# of its classes, which a batch would make clash.
set(STUBFORGE_UNITY_SEPARATE
  src/kit/core/network/CurlTransport.cpp
  src/kit/core/network/Network.cpp
  src/kit/installations/InstallationsErrors.cpp
  src/kit/measurement/controller/experiments/MSRETaskManager.cpp
  src/kit/measurement/controller/identity/MSRIdentity.cpp
  src/kit/measurement/controller/measurement/MSREventWritePipeline.cpp
  src/kit/measurement/controller/measurement/MSRMeasurement.cpp
  src/kit/measurement/controller/measurement/MSRMeasurementRemoteConfigFetch.cpp
  src/kit/measurement/controller/measurement/MSROnDeviceConversion.cpp
  src/kit/measurement/controller/purchases/MSRInAppPurchaseProductCache.cpp
  src/kit/measurement/controller/purchases/MSRInAppPurchaseTransactionReporter.cpp
  src/kit/measurement/controller/purchases/MSRLifetimeValueRecorder.cpp
  src/kit/measurement/controller/purchases/MSRProductsRequest.cpp
  src/kit/measurement/controller/purchases/PurchaseEventParameters.cpp
  src/kit/measurement/controller/reporters/MSRScreenViewReporter.cpp
  src/kit/measurement/controller/reporters/MSRSessionReporter.cpp
  src/kit/measurement/messages/EventEditingFactory.cpp
  src/kit/measurement/messages/MessagesMonitor.cpp
  src/kit/measurement/script/MSRPArrayValue.cpp
  src/kit/measurement/script/StringMethods.cpp
  src/kit/measurement/support/MSRAudienceTimestampsCache.cpp
  src/kit/measurement/support/MSRDataTypeValidator.cpp
  src/kit/measurement/support/MSRDatabase.cpp
  src/kit/measurement/support/MSREvent.cpp
  src/kit/measurement/support/MSRFilterMatching.cpp
  src/kit/measurement/support/MSRSqliteStore.cpp
  src/platform/UserDefaults.cpp
  src/stubforge/pdf/LongFundPortfolioSections.cpp
  src/stubforge/pdf/LongInvoicePDFGenerator.cpp
  src/stubforge/ui/RowsTableModel.cpp
  src/stubforge/ui/Sidebar.cpp
  src/stubforge/ui/StatusRow.cpp
  src/stubforge/ui/StubforgeApp.cpp
  src/stubforge/ui/Widgets.cpp
  tests/support/LoopbackRawServer.cpp
)
