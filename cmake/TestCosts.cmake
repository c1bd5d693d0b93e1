# The slowest tests of the sanitizer build with their seconds there, as
# measured on two cores (the suite of 15 Dec, 06:20: 1,134 tests, one per
# core, on a fresh clone; the million-operator page has since left that build).
# CTest starts the costliest tests first, so that no long test is left to
# run alone at the end of a parallel run; after a run, CTest's own record of
# the times in that build tree takes over.
# Read by the scripts veskar_test_costs writes and by ui/CMakeLists.txt;
# names not found are ignored. The interface's layers and the program's exit
# test were measured again on 16 Dec, on two cores of a fresh clone: started
# last, the two longest layers were left running alone at the end.
set(VESKAR_TEST_COSTS
  "ui_browser=700"
  "ui_window=640"
  "CheckAnyPdf.HostileFilesNeverPassAndSayWhatWasNotRead=140"
  "ui_unit=120"
  "ProgramExit.EndingMidWayThroughACheckOrARedactionIsClean=60"
  "Applicability.FromTheDeliveredFileAsWrittenAndAsQpdfRewritesIt=39"
  "QpdfInvocations.NormalisingARunawayExpansion=32"
  "ReadManifest.ALoopStopsWithoutRepeatingAndALongChainGivesSixtyFour=30"
  "QpdfRunner.OutputCapsAreExactOnBothPipes=30"
  "WriteManifest.CallSequencesAnswerAndLeaveTheFolderAsTheRecordRequires=26"
  "app_keyring_session=22"
  "DialogWindow.TheRealDialogsStartWhereAskedAndApproveWhatIsChosen=21"
  "CommandRouter.RawBytesCrossAsAnArrayBufferUnchanged=21"
  "SealKeys.DerivationMatchesAnIndependentComputation=19"
  "CommandRouter.RemoveSigningKeysTakesAnyObjectAndAnswersBothFlagsInOrder=17"
  "CommandRouter.ASecondCallWaitsUntilAMainCallHasAnswered=16"
  "ObjStmCheck.SecondDecodesStopAfter512MiB=16"
  "TestPages.InlineScriptAndEvalAreRefused=15"
  "ReadManifest.FollowsTheChainAndStopsQuietlyAtAnyDoubt=15"
  "Program.ADocumentOnTheCommandLineIsAnOpenRequestAndASecondLaunchHandsItsOwnOver=14"
  "TestPages.WasmModuleWorkersAndBlobWorkersRunInASecureContext=14"
  "FontMemo.RecordsPastTheBudgetAreAnalysedEachTime=14"
  "ShellServicesWindow.AHeldCloseReachesTheListeningPageThenDestroyEndsTheWindow=13"
  "Printing.DocumentsThatCannotBePrintedAnswerTheirSentence=13"
  "ShellServicesWindow.ThePageReachesOnlyWhatTheSetGrantsAndAMessageBoxAnswersTheClickedLabel=13"
  "ShellServicesWindow.WithoutAListenerTheCloseButtonClosesTheWindow=13"
  "CommandRouter.TaskAnswersArePostedBackToThePage=13"
  "RunEvents.EventPayloadsArriveUnchanged=13"
  "TestPages.NavigatingElsewhereOrOpeningWindowsLeavesThePageInPlace=12"
  "ShippedWindow.TheStartPageCarriesThePolicyHeaderAndMountsItsScript=12"
  "SignPdf.OutcomesByInput=12"
  "TestPages.EachFileIsServedWithItsTypeAndBytesAndAnythingElseIs404=12"
  "CommandRouter.MatchesNamesExactlyAndAnswersUnknownOnesNotFound=12"
  "TestPages.AScriptFetchOrObjectAimedAtALoopbackServerNeverReachesIt=12"
  "ShippedWindow.ItsIconIsCompiledInAndItsPagesRunSandboxed=12"
  "RunEvents.QuitIsHeldWhileUnsavedAndTheProcessExitAlwaysEnds=12"
  "keystore_session=11"
  "XrefChain.MapHoldsAtMost4194304Objects=11"
  "Printing.ACancelledDialogIsNotAnError=11"
  "ShippedWindow.OpensAt1200By820TitledVeskarAndCannotShrinkBelow720By540=11"
  "SignPdf.KeyAlgorithmsAndTimestamp=10"
  "CommandRouter.AThrowingHandlerIsAnsweredAsAnInternalErrorAndTheWindowStays=10"
  "SignPdf.RefusalsWriteNothing=10"
  "CommandRouter.SetUnsavedStateDecodesItsArgumentBeforeRunning=10")
