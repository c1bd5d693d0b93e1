# The slowest tests of the sanitizer build with their seconds there, as
# measured on two cores (the suite of 15 Dec, 1,064 tests, two at a time).
# CTest starts the costliest tests first, so that no long test is left to
# run alone at the end of a parallel run; after a run, CTest's own record of
# the times in that build tree takes over.
# Read by the scripts veskar_test_costs writes; names not found are ignored.
set(VESKAR_TEST_COSTS
  "CheckAnyPdf.HostileFilesNeverPassAndSayWhatWasNotRead=140"
  "AllThree/MlDsaVerifyVectors.WycheproofVerdicts/third_noble=80"
  "HostileInputs.MillionOperators=80"
  "ReadManifest.ALoopStopsWithoutRepeatingAndALongChainGivesSixtyFour=68"
  "QpdfRunner.OutputCapsAreExactOnBothPipes=42"
  "WriteManifest.CallSequencesAnswerAndLeaveTheFolderAsTheRecordRequires=37"
  "QpdfInvocations.NormalisingARunawayExpansion=32"
  "Applicability.FromTheDeliveredFileAsWrittenAndAsQpdfRewritesIt=28"
  "ObjStmCheck.SecondDecodesStopAfter512MiB=27"
  "ReadManifest.FollowsTheChainAndStopsQuietlyAtAnyDoubt=25"
  "SignPdf.OutcomesByInput=23"
  "CommandRouter.RawBytesCrossAsAnArrayBufferUnchanged=21"
  "SignPdf.KeyAlgorithmsAndTimestamp=19"
  "DialogWindow.TheRealDialogsStartWhereAskedAndApproveWhatIsChosen=19"
  "Program.ADocumentOnTheCommandLineIsAnOpenRequestAndASecondLaunchHandsItsOwnOver=18"
  "CommandRouter.MatchesNamesExactlyAndAnswersUnknownOnesNotFound=18"
  "TestPages.EachFileIsServedWithItsTypeAndBytesAndAnythingElseIs404=15"
  "SealKeys.DerivationMatchesAnIndependentComputation=15"
  "XrefChain.DecodeBudgetStartsAt128MiB=14"
  "TestPages.AScriptFetchOrObjectAimedAtALoopbackServerNeverReachesIt=14"
  "ShellServicesWindow.ThePageReachesOnlyWhatTheSetGrantsAndAMessageBoxAnswersTheClickedLabel=14"
  "ShippedWindow.OpensAt1200By820TitledVeskarAndCannotShrinkBelow720By540=14"
  "RunEvents.QuitIsHeldWhileUnsavedAndTheProcessExitAlwaysEnds=14"
  "PdfSignatureVerifier.ReportsOrRefusesEachFixture=14"
  "WriteManifest.StampsWhatOnlyTheCoreVouchesFor=14"
  "CommandRouter.AThrowingHandlerIsAnsweredAsAnInternalErrorAndTheWindowStays=14"
  "ShippedWindow.TheStartPageCarriesThePolicyHeaderAndMountsItsScript=14"
  "ShippedWindow.ItsIconIsCompiledInAndItsPagesRunSandboxed=14"
  "ShellServicesWindow.AHeldCloseReachesTheListeningPageThenDestroyEndsTheWindow=13"
  "RunEvents.EventPayloadsArriveUnchanged=13"
  "XrefChain.MapHoldsAtMost4194304Objects=13"
  "CommandRouter.SetUnsavedStateDecodesItsArgumentBeforeRunning=13"
  "CommandRouter.TaskAnswersArePostedBackToThePage=13")
