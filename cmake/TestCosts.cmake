# The slowest tests of the sanitizer build with their seconds there, as
# measured on two loaded cores. CTest starts the costliest tests first, so
# that no long test is left to run alone at the end of a parallel run; after
# a run, CTest's own record of the times in that build tree takes over.
# Read by the scripts veskar_test_costs writes; names not found are ignored.
set(VESKAR_TEST_COSTS
  "HostileInputs.MillionOperators=90"
  "CommandRouter.RawBytesCrossAsAnArrayBufferUnchanged=75"
  "AllThree/MlDsaVerifyVectors.WycheproofVerdicts/third_noble=74"
  "QpdfRunner.OutputCapsAreExactOnBothPipes=54"
  "QpdfInvocations.NormalisingARunawayExpansion=50"
  "Applicability.FromTheDeliveredFileAsWrittenAndAsQpdfRewritesIt=37"
  "ObjStmCheck.SecondDecodesStopAfter512MiB=30"
  "SealKeys.DerivationMatchesAnIndependentComputation=19"
  "DialogWindow.TheRealDialogsStartWhereAskedAndApproveWhatIsChosen=18"
  "AllThree/MlDsaVerifyVectors.AcvpExternalPureVerdicts/third_noble=15"
  "XrefChain.MapHoldsAtMost4194304Objects=15"
  "CommandRouter.RemoveSigningKeysTakesAnyObjectAndAnswersBothFlagsInOrder=15"
  "CommandRouter.ASecondCallWaitsUntilAMainCallHasAnswered=14"
  "FontMemo.RecordsPastTheBudgetAreAnalysedEachTime=14"
  "TestPages.InlineScriptAndEvalAreRefused=14"
  "TestPages.EachFileIsServedWithItsTypeAndBytesAndAnythingElseIs404=13"
  "ShippedWindow.ItsIconIsCompiledInAndItsPagesRunSandboxed=13"
  "ShippedWindow.OpensAt1200By820TitledVeskarAndCannotShrinkBelow720By540=13"
  "CommandRouter.AThrowingHandlerIsAnsweredAsAnInternalErrorAndTheWindowStays=13"
  "CommandRouter.TaskAnswersArePostedBackToThePage=13"
  "TestPages.NavigatingElsewhereOrOpeningWindowsLeavesThePageInPlace=13"
  "ShippedWindow.TheStartPageCarriesThePolicyHeaderAndMountsItsScript=13"
  "RunEvents.QuitIsHeldWhileUnsavedAndTheProcessExitAlwaysEnds=13"
  "TestPages.WasmModuleWorkersAndBlobWorkersRunInASecureContext=13"
  "TestPages.AScriptFetchOrObjectAimedAtALoopbackServerNeverReachesIt=12"
  "XrefChain.DecodeBudgetStartsAt128MiB=12"
  "PaintWalker.FormOperationBudgetOfTwoMillion=12"
  "CommandRouter.SetUnsavedStateDecodesItsArgumentBeforeRunning=12")
