// The window's root. Tabs and the document view come later; until then the
// window shows the start screen, and the paths it is asked to open wait here.
import { useCallback, useEffect, useRef, useState } from 'react';
import { pickDocumentPath, pickVerifyPath } from '../bridge/core';
import { onMenu } from '../bridge/shell';
import { ErrorBox } from '../dialogs/Modal';
import { SettingsDialog } from '../settings/SettingsDialog';
import { anchorProof, outputNameTemplate, preserveMetadata } from '../settings/stores';
import { StartScreen } from '../start/StartScreen';

/** The settings the window holds in its own state, re-read when Settings closes. */
export interface WindowSettings {
  outputNameTemplate: string;
  anchorProof: boolean;
  preserveMetadata: boolean;
}

function readWindowSettings(): WindowSettings {
  return {
    outputNameTemplate: outputNameTemplate.read(),
    anchorProof: anchorProof.read(),
    preserveMetadata: preserveMetadata.read(),
  };
}

interface Failure {
  title: string;
  text: string;
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export function App() {
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [failure, setFailure] = useState<Failure | null>(null);
  const windowSettings = useRef<WindowSettings>(readWindowSettings());
  // What the user chose to open or verify, for the document and verify views.
  const requested = useRef<{ open?: string; verify?: string }>({});

  useEffect(() => {
    let stop: (() => Promise<unknown>) | undefined;
    let live = true;
    onMenu((id) => {
      if (id === 'settings') setSettingsOpen(true);
    }).then(
      (unlisten) => {
        if (live) stop = unlisten;
        else void unlisten();
      },
      (error: unknown) => console.warn('the window menu is not reachable:', error),
    );
    return () => {
      live = false;
      void stop?.();
    };
  }, []);

  const pick = useCallback((which: 'open' | 'verify') => {
    (which === 'open' ? pickDocumentPath() : pickVerifyPath()).then(
      (path) => {
        if (path !== null) requested.current[which] = path;
      },
      (error: unknown) => setFailure({ title: 'Could not open file', text: errorText(error) }),
    );
  }, []);

  return (
    <main className="h-screen bg-neutral-100 text-neutral-900">
      <StartScreen onOpen={() => pick('open')} onVerify={() => pick('verify')} />
      {settingsOpen && (
        <SettingsDialog
          onClose={() => {
            setSettingsOpen(false);
            windowSettings.current = readWindowSettings();
          }}
        />
      )}
      {failure !== null && <ErrorBox title={failure.title} text={failure.text} onClose={() => setFailure(null)} />}
    </main>
  );
}
