// Adding a program from a file: an author's signed file is previewed and installed unchanged;
// an unsigned template is first signed with this computer's author key.
import { useRef, useState } from 'react';
import { errorText, openFile, saveProgram, sendBeside } from '../bridge';
import { translate } from '../language';
import { WorkspaceModal } from '../shared';
import { isUnsignedTemplate } from './programModel';
import { ResultView } from './ResultView';
import type { Run } from '../api';
import type { ProgramEntry, Report, Rules } from '../types/programs';

export function AuthorFacts({ entry }: { entry: { rules: Rules; signed: ProgramEntry['signed'] } }) {
  if (!entry.signed)
    return (
      <p className="callout warning">
        {translate('Definicja bez podpisu — pola można włączyć dopiero po wgraniu podpisanej wersji autora.')}
      </p>
    );
  return (
    <>
      <dl className="facts author-facts">
        <dt>{translate('Podpis')}</dt>
        <dd>{translate('✓ Poprawny')}</dd>
        <dt>{translate('Identyfikator')}</dt>
        <dd>
          <code>{entry.rules?.id}</code>
        </dd>
        <dt>{translate('Klucz autora')}</dt>
        <dd>
          <code className="author-key">{entry.signed.signer}</code>
        </dd>
      </dl>
      <p className="hint">{translate('Podpis potwierdza autora i nienaruszoną treść — nie jest zaliczeniem dyplomu.')}</p>
    </>
  );
}

export function authorNotes(rules: Rules): string[] {
  const notes = rules?.presentation?.notes;
  return Array.isArray(notes) ? notes.map(String) : [];
}

export function AuthorNotes({ rules, heading = true }: { rules: Rules; heading?: boolean }) {
  const notes = authorNotes(rules);
  if (notes.length === 0) return null;
  return (
    <section className="program-section author-notes">
      {heading && <h3>{translate('Uwagi autora')}</h3>}
      <ul>
        {notes.map((n, i) => (
          <li key={i}>{n}</li>
        ))}
      </ul>
    </section>
  );
}

export type Pending = '' | 'sign' | 'preview' | 'install' | string;

export interface AddProgramDialogProps {
  open: boolean;
  run: Run;
  busy: boolean;
  pending: Pending;
  error: string;
  setPending: (pending: Pending) => void;
  setError: (error: string) => void;
  clearFeedback: () => void;
  onClose: () => void;
  onInstalled: (entry: ProgramEntry, feedback: string) => void;
}

// The dialog's text, file and preview outlive a close: reopening shows them again.
export function AddProgramDialog(props: AddProgramDialogProps) {
  const { run, setPending, setError } = props;
  const [text, setText] = useState('');
  const [fileName, setFileName] = useState('');
  const [preview, setPreview] = useState<Report | null>(null);
  const [signedHere, setSignedHere] = useState(false);
  const [savedPath, setSavedPath] = useState('');
  const generation = useRef(0);
  const disabled = props.busy || props.pending !== '';

  if (!props.open) return null;

  // The native dialog, and the shell reads the file within its bound: read in the web view, a
  // pipe chosen would hold the whole page.
  const choose = async () => {
    const mine = ++generation.current;
    let chosen: { name: string; text: string } | null;
    try {
      chosen = await openFile('program');
    } catch (failure) {
      if (mine !== generation.current) return;
      forget();
      setError(errorText(failure));
      return;
    }
    if (mine !== generation.current || !chosen) return;
    forget();
    setText(chosen.text);
    setFileName(chosen.name);
  };
  const forget = () => {
    setPreview(null);
    setText('');
    setFileName('');
    setError('');
    props.clearFeedback();
    setSignedHere(false);
    setSavedPath('');
  };

  const showPreview = async (programText: string, mine: number) => {
    setPending('preview');
    setError('');
    setPreview(null);
    try {
      const reply = await sendBeside({ command: 'preview_program', text: programText, station_callsign: '' });
      if (mine === generation.current) setPreview(reply);
    } catch (failure) {
      if (mine === generation.current) setError(errorText(failure));
    } finally {
      setPending('');
    }
  };

  const sign = async () => {
    const mine = generation.current;
    setPending('sign');
    setError('');
    let signedText: string;
    try {
      const reply = await run({ command: 'sign_program', text });
      if (mine !== generation.current) return;
      signedText = reply.text;
      setText(signedText);
      setSignedHere(true);
    } catch (failure) {
      if (mine === generation.current) setError(errorText(failure));
      return;
    } finally {
      setPending('');
    }
    await showPreview(signedText, mine);
  };

  const install = async () => {
    if (!preview) return;
    setPending('install');
    setError('');
    try {
      const entry = await run({ command: 'install_program', text, station_callsign: '' });
      props.onInstalled(entry, translate('Program dodany do tego logbooka. Włącz go, aby pokazać jego pola w Dzienniku.'));
      generation.current++;
      setPreview(null);
      setText('');
      setFileName('');
      props.onClose();
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setPending('');
    }
  };

  const save = async () => {
    try {
      const path = await saveProgram(text);
      if (typeof path === 'string' && path) setSavedPath(path);
    } catch (failure) {
      setError(errorText(failure));
    }
  };

  const close = () => {
    if (disabled) return;
    generation.current++;
    props.onClose();
  };

  const template = isUnsignedTemplate(text) && !signedHere;
  const rules = preview?.program?.rules;
  return (
    <WorkspaceModal title={translate('Dodaj program z pliku')} className="add-program" onClose={close}>
      <p>
        {translate(
          'Wskaż plik programu: podpisany przez autora albo własny szablon, który podpiszesz tutaj. Nazwa, rola, referencje, zasady i profile eksportu pochodzą z jego definicji.',
        )}
      </p>
      <label className="field">
        <span>{translate('Plik programu (.yaml lub .json)')}</span>
        <button type="button" className="file-choose" disabled={disabled} onClick={() => void choose()}>
          {translate('Wybierz plik…')}
        </button>
      </label>
      {fileName && (
        <p className="hint">
          {translate('Wybrano:')} {fileName}
        </p>
      )}
      {text !== '' &&
        (template ? (
          <>
            <p className="hint">
              {translate(
                'Ten plik nie ma podpisu — to szablon. Podpisz go kluczem autora tego komputera: program zadziała u Ciebie i u każdego, komu przekażesz podpisany plik.',
              )}
            </p>
            <button type="button" className="primary" disabled={disabled} onClick={() => void sign()}>
              {props.pending === 'sign' ? translate('Podpisywanie…') : translate('Podpisz moim kluczem i sprawdź')}
            </button>
          </>
        ) : (
          <button
            type="button"
            disabled={disabled || text.trim() === ''}
            onClick={() => void showPreview(text, generation.current)}
          >
            {translate('Sprawdź program')}
          </button>
        ))}
      {/* Below the buttons that raise it, so that the button just pressed stays under the pointer. */}
      {props.error && (
        <p className="callout error" role="alert">
          {props.error}
        </p>
      )}
      {preview && rules && (
        <section className="program-preview">
          <h3>{rules.name}</h3>
          <AuthorFacts entry={{ rules, signed: (preview.program.signed as ProgramEntry['signed']) ?? null }} />
          <ResultView result={preview} />
          <AuthorNotes rules={rules} />
          <div className="route-actions">
            <button type="button" className="primary" disabled={disabled} onClick={() => void install()}>
              {translate('Dodaj do logbooka')}
            </button>
            {signedHere && (
              <button type="button" disabled={disabled} onClick={() => void save()}>
                {translate('Zapisz podpisany plik…')}
              </button>
            )}
          </div>
          {signedHere && (
            <p className="hint">
              {savedPath
                ? translate('Zapisano: {0}', { 0: savedPath })
                : translate(
                    'Podpisano kluczem autora tego komputera. Nowe wersje programu podpisuj na tym samym komputerze — wtedy zastąpią poprzednią.',
                  )}
            </p>
          )}
        </section>
      )}
    </WorkspaceModal>
  );
}
