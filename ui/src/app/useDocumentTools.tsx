// The window's side of the forms panel, Bates numbering and the certificate
// signing panel: each bound to the active tab through the page work's window,
// so they share its pending guard, its busy state and its undo steps.
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { importSigningCertificate, removeSigningIdentity, type SignOutcome } from '../bridge/signing';
import { BatesDialog } from '../bates/BatesDialog';
import { readPageGeometry, skippedPagesNotice, stampBates, type BatesSettings, type PageGeometry } from '../bates/bates';
import { confirmInShell, showMessageDialog } from '../dialogs/messages';
import { applyForm } from '../forms/apply';
import { readFormFields, type FormInfo } from '../forms/forms';
import { FormsPanel } from '../forms/FormsPanel';
import { editDocument } from '../pages/edit';
import type { CopyWindow } from '../save/actions';
import { hasTypedValues, type TabSnapshot } from '../tabs/document';
import { errorText } from '../dialogs/errorText';
import { readIdentity, removeIdentity, signDocument, windowImagesOverText, type IdentityState } from '../signing/signing';
import { SigningPanel } from '../signing/SigningPanel';

export interface DocumentToolsProps {
  /** The page work's window on the active tab. */
  copyWindow: () => CopyWindow;
  /** The active document's bytes; null without a document. */
  bytes: Uint8Array | null;
  working: boolean;
  /** Null while the document's pages are still being read. */
  pageCount: number | null;
  formOpen: boolean;
  signingOpen: boolean;
  /** The active tab: a signing result is shown only under the document it signed. */
  activeId: number | null;
  /** The active document's typed, unapplied form values and its flatten choice. */
  typed: Readonly<Record<string, string | boolean>>;
  flatten: boolean;
}

/** The question before an output made while typed form values wait to be applied. */
export const typedValuesQuestion = (names: readonly string[]) =>
  `${names.length} form value(s) you typed have not been applied to the document yet: ${names.join(', ')}. Apply them first?`;

export function useDocumentTools(props: DocumentToolsProps) {
  const latest = useRef(props);
  latest.current = props;
  const [form, setForm] = useState<FormInfo | null>(null);
  // The typed values live in the tab: they are work, kept with it, parked with it and asked about.
  const values = Object.fromEntries(Object.entries(props.typed).map(([k, v]) => [k, String(v)]));
  const { flatten } = props;
  const changeTab = useCallback((change: (doc: TabSnapshot) => Partial<TabSnapshot>) => {
    const w = latest.current.copyWindow();
    const doc = w.doc();
    if (doc !== null) w.update(doc, change);
  }, []);
  const [batesOpen, setBatesOpen] = useState(false);
  const [batesGeometry, setBatesGeometry] = useState<PageGeometry[] | null>(null);
  const [applyingForm, setApplyingForm] = useState(false);
  // The identity the core keeps (its key in the keychain), read again whenever the panel opens.
  const [identity, setIdentity] = useState<IdentityState>({ kind: 'unknown' });
  // Each tab's last signing result, kept by the tab it was signed from (ids are never reused).
  const [signResults, setSignResults] = useState<ReadonlyMap<number, SignOutcome>>(new Map());

  // The panel reads the form of the bytes on screen, afresh after every change.
  const { bytes, formOpen } = props;
  useEffect(() => {
    if (!formOpen || bytes === null) return setForm(null);
    let live = true;
    readFormFields(bytes).then(
      (info) => live && setForm(info),
      (error: unknown) => {
        console.warn('the form could not be read:', error);
        if (live) setForm({ fields: [], xfa: null, signed: false });
      },
    );
    return () => {
      live = false;
    };
  }, [bytes, formOpen]);

  const onApplyForm = useCallback(() => {
    if (form === null) return;
    const w = latest.current.copyWindow();
    setApplyingForm(true);
    void applyForm({ ...w, tell: (text) => void showMessageDialog(text, { title: 'Form fields', kind: 'info' }) }, form, values, flatten).finally(() =>
      setApplyingForm(false),
    );
  }, [form, values, flatten]);

  /**
   * Before an output (Save, Apply & verify): typed values waiting to be
   * applied are applied first when the user agrees; false stops the output,
   * with the values still typed.
   */
  const settleTypedValues = useCallback(async (): Promise<boolean> => {
    const w = latest.current.copyWindow();
    const doc = w.doc();
    if (doc === null || !hasTypedValues(doc)) return true;
    const typed = Object.fromEntries(Object.entries(doc.formValues).map(([k, v]) => [k, String(v)]));
    if (!(await confirmInShell(typedValuesQuestion(Object.keys(typed)), { title: 'Form fields', ok: 'Apply' }))) return false;
    let info: FormInfo;
    try {
      info = await readFormFields(doc.pdf.bytes);
    } catch (error) {
      w.fail(`The form could not be read: ${errorText(error)}`);
      return false;
    }
    return applyForm({ ...w, tell: (text) => void showMessageDialog(text, { title: 'Form fields', kind: 'info' }) }, info, typed, doc.flatten);
  }, []);

  // The dialog judges each label's fit on the pages it will be stamped on while
  // the settings can still change; it is read afresh for the bytes on screen.
  useEffect(() => {
    setBatesGeometry(null);
    if (!batesOpen || bytes === null) return;
    let live = true;
    readPageGeometry(bytes).then(
      (geometry) => live && setBatesGeometry(geometry),
      // Unread, the fit is judged when the stamp is made, as before.
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [bytes, batesOpen]);

  const onApplyBates = useCallback(async (settings: BatesSettings, pages: number[]) => {
    const w = latest.current.copyWindow();
    let skipped: number[] = [];
    const done = await editDocument(w, async (input) => {
      const stamped = await stampBates(input, settings, pages);
      skipped = stamped.skippedPages;
      return stamped.bytes;
    });
    // A refused stamp leaves the dialog open with what was typed in it.
    if (done) setBatesOpen(false);
    if (done && skipped.length > 0) void showMessageDialog(skippedPagesNotice(skipped), { title: 'Bates numbering', kind: 'warning' });
  }, []);

  const { signingOpen } = props;
  useEffect(() => {
    if (!signingOpen) return;
    let live = true;
    void readIdentity().then((state) => live && setIdentity(state));
    return () => {
      live = false;
    };
  }, [signingOpen]);

  const onImport = useCallback(async (chain: string, key: string) => {
    const w = latest.current.copyWindow();
    w.setBusy(true);
    try {
      setIdentity({ kind: 'kept', identity: await importSigningCertificate(chain, key) });
      // The results shown were signed with the identity just replaced: their
      // warnings (an expiring certificate…) no longer describe what signs next.
      setSignResults(new Map());
      return true;
    } catch (error) {
      w.fail(`Could not import certificate: ${errorText(error)}`);
      return false;
    } finally {
      w.setBusy(false);
    }
  }, []);

  const onRemove = useCallback(async () => {
    const w = latest.current.copyWindow();
    try {
      const confirm = (question: string) => confirmInShell(question, { title: 'Sign document', ok: 'Remove', kind: 'warning' });
      const before = identity;
      setIdentity(await removeIdentity({ confirm, remove: removeSigningIdentity }, before));
    } catch (error) {
      w.fail(`Could not remove the signing identity: ${errorText(error)}`);
    }
  }, [identity]);

  const onSign = useCallback(async (timestampUrl: string | null) => {
    // The tab is taken as the signing starts: the person may switch tabs while the save dialog is open.
    const tab = latest.current.activeId;
    const outcome = await signDocument({ ...latest.current.copyWindow(), imagesOverText: windowImagesOverText }, timestampUrl);
    if (outcome !== null && tab !== null) setSignResults((results) => new Map(results).set(tab, outcome));
  }, []);

  const formPanel: ReactNode = props.formOpen && props.bytes !== null && (
    <FormsPanel
      form={form}
      values={values}
      flatten={flatten}
      busy={props.working}
      applying={applyingForm}
      onChange={(name, value) => changeTab((doc) => ({ formValues: { ...doc.formValues, [name]: value } }))}
      onToggleFlatten={() => changeTab((doc) => ({ flatten: !doc.flatten }))}
      onApply={onApplyForm}
    />
  );
  const signingPanel: ReactNode = props.signingOpen && props.bytes !== null && (
    <SigningPanel
      identity={identity}
      busy={props.working}
      lastResult={props.activeId === null ? null : (signResults.get(props.activeId) ?? null)}
      onImport={onImport}
      onRemove={() => void onRemove()}
      onSign={(url) => void onSign(url)}
    />
  );
  const batesDialog: ReactNode = batesOpen && props.bytes !== null && (
    <BatesDialog
      pageCount={props.pageCount}
      geometry={batesGeometry}
      busy={props.working}
      onClose={() => setBatesOpen(false)}
      onApply={(s, p) => void onApplyBates(s, p)}
    />
  );
  return { formPanel, signingPanel, batesDialog, openBates: () => setBatesOpen(true), dialogOpen: batesOpen, settleTypedValues };
}
