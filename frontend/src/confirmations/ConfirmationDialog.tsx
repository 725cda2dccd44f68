import { useEffect, useMemo, useRef, useState } from 'react';
import { errorText, openFile, readPastGate, saveQsl, saveQslFolder } from '../bridge';
import { formatNumber, plural, translate } from '../language';
import {
  initialMethod,
  isFilterScope,
  methodTabs,
  preselect,
  replyGroups,
  rowCallsigns,
  rowText,
  type Method,
  type QslSelection,
  type ReplyGroup,
  type ServiceMethod,
} from './confirmationModel';
import { ManualMarkPanel } from './ManualMarkPanel';
import { QslFileCards } from './QslFileCards';
import { SERVICE_METHODS } from './services';
import type { Run } from '../api';
import type { ConfirmScope, QslPreview } from '../types/confirmations';
import type { QsoView } from '../types/log';
import './confirmations.css';

export interface ConfirmationDialogProps {
  listener: boolean;
  rows: QsoView[];
  scope: ConfirmScope | null;
  run: Run;
  onSettings: () => void;
}

const TAB_LABELS: Record<'manual' | 'file', string> = { manual: 'Ręcznie', file: 'Plik QSL' };

// The body of the confirmation window: the chosen contacts, one tab per way of confirming them,
// and the tab's panel. The window itself (title, closing) belongs to the frame.
export function ConfirmationDialog({ listener, rows, scope, run, onSettings }: ConfirmationDialogProps) {
  const hosted = useMemo(() => new Set(Object.keys(SERVICE_METHODS) as ServiceMethod[]), []);
  const tabs = methodTabs(listener, !!scope, hosted);
  const [method, setMethod] = useState<Method | null>(() => initialMethod(listener, !!scope, tabs));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [notice, setNotice] = useState('');
  const [text, setText] = useState('');
  const [preview, setPreview] = useState<QslPreview | null>(null);
  const [choices, setChoices] = useState<Record<string, string>>({});
  const [recognise, setRecognise] = useState(false);
  const [groups, setGroups] = useState<ReplyGroup[]>([]);
  const [qrzLogbooks, setQrzLogbooks] = useState<string[]>([]);
  const busyRef = useRef(false);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    readPastGate({ command: 'qrz_accounts' })
      .then((reply) => {
        if (alive.current) setQrzLogbooks(Array.isArray(reply) ? reply.map(String) : []);
      })
      .catch((failure) => {
        if (alive.current) setError(errorText(failure));
      });
    return () => {
      alive.current = false;
    };
  }, []);

  // One action at a time; a second one started meanwhile does nothing.
  const guard = async (action: () => Promise<void>) => {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    setError('');
    setNotice('');
    try {
      await action();
    } catch (failure) {
      if (alive.current) setError(errorText(failure));
    } finally {
      busyRef.current = false;
      if (alive.current) setBusy(false);
    }
  };

  const load = () =>
    guard(async () => {
      const forget = () => {
        setPreview(null);
        setGroups([]);
        setRecognise(false);
        setChoices({});
        setText('');
      };
      // The shell reads the chosen file, refusing one over the bound before reading it.
      let chosen;
      try {
        chosen = await openFile('qsl');
      } catch (failure) {
        if (alive.current) forget();
        throw failure;
      }
      if (!chosen || !alive.current) return;
      forget();
      const content = chosen.text;
      const reply = await readPastGate({ command: 'preview_qsl', text: content });
      if (!alive.current) return;
      setText(content);
      setPreview(reply);
      setChoices(preselect(reply.entries));
    });

  const accept = (selected: QslSelection[]) =>
    guard(async () => {
      if (!preview) return;
      const reply = await run({ command: 'accept_qsl', text, selected, recognize: !preview.known && recognise });
      if (!alive.current) return;
      const ids = Array.isArray(reply) ? reply.map(String) : [];
      setGroups(replyGroups(ids, preview));
      setPreview(null);
      setNotice(
        translate('Potwierdzono QSO: {0}. Jeśli nie wysłałeś jeszcze własnego pliku, zapisz odpowiedź.', { 0: formatNumber(ids.length) }),
      );
    });

  const save = (ids: string[]) =>
    guard(async () => {
      const path = await saveQsl(ids);
      if (path === null || path === undefined || !alive.current) return;
      setNotice(translate('Zapisano {0}. Przekaż plik korespondentowi.', { 0: String(path) }));
    });

  const saveFolder = (ids: string[]) =>
    guard(async () => {
      const reply = await saveQslFolder(ids);
      if (!reply || !alive.current) return;
      const files = Array.isArray(reply.files) ? reply.files.length : 0;
      setNotice(translate('Zapisano {0}. Przekaż każdy plik jego korespondentowi.', { 0: plural(files, 'plik', 'pliki', 'plików') }));
    });

  const filterScope = isFilterScope(scope);
  const calls = rowCallsigns(rows);
  const choose = (next: Method) => {
    setMethod(next);
    setError('');
    setNotice('');
  };
  // The services' names are their own in both languages.
  const label = (m: Method) => (m === 'manual' || m === 'file' ? translate(TAB_LABELS[m]) : (SERVICE_METHODS[m]?.label ?? m));
  const Service = method === 'qrz' || method === 'eqsl' || method === 'lotw' ? SERVICE_METHODS[method]?.panel : undefined;

  let body = null;
  if (method === 'manual' && scope) body = <ManualMarkPanel selection={scope.selection} run={run} onNotice={setNotice} />;
  else if (Service) body = (
      <Service rows={rows} scope={scope} run={run} busy={busy} guard={guard} onSettings={onSettings} qrzLogbooks={qrzLogbooks} />
    );
  else if (method === 'file' && filterScope)
    body = (
      <p className="hint">{translate('Plik QSL działa na łącznościach zaznaczonych na stronie, najwyżej 250 naraz — nie na całym filtrze.')}</p>
    );
  else if (method === 'file')
    body = (
      <QslFileCards
        rows={rows}
        scoped={!!scope}
        calls={calls}
        busy={busy}
        preview={preview}
        choices={choices}
        recognise={recognise}
        groups={groups}
        onChoose={(digest, id) => setChoices((all) => ({ ...all, [digest]: id }))}
        onRecognise={setRecognise}
        onLoad={() => void load()}
        onAccept={(selected) => void accept(selected)}
        onSave={(ids) => void save(ids)}
        onSaveFolder={(ids) => void saveFolder(ids)}
      />
    );

  return (
    <div className="confirmation-dialog">
      {filterScope && scope ? (
        <p className="confirmation-scope">{translate('Wybrane QSO: {0} — wszystkie w filtrze', { 0: formatNumber(scope.count) })}</p>
      ) : (
        rows.length > 0 && (
          <details className="confirmation-scope">
            <summary>
              {translate('Wybrane QSO:')} {formatNumber(rows.length)} · {calls.join(', ')}
            </summary>
            <ul>
              {rows.map((row) => (
                <li key={row.id}>{rowText(row)}</li>
              ))}
            </ul>
          </details>
        )
      )}
      {tabs.length > 0 && (
        <div className="segmented confirmation-tabs" role="group" aria-label={translate('Sposób potwierdzania')}>
          {tabs.map((m) => (
            <button key={m} type="button" aria-pressed={method === m} disabled={busy} onClick={() => choose(m)}>
              {label(m)}
            </button>
          ))}
        </div>
      )}
      {listener && (
        <p className="hint">
          {translate(
            'Nasłuch potwierdza karta QSL albo eQSL. LoTW, Logbook QRZ i plik QSL z vantrela potwierdzają tylko łączności dwustronne.',
          )}
        </p>
      )}
      {error && (
        <p className="error" role="alert">
          {error}
        </p>
      )}
      <p className="notice confirmation-notice" role="status">
        {notice}
      </p>
      {busy && (
        <p className="hint" role="status">
          {method === 'qrz'
            ? translate('Łączenie z QRZ… Przy większej liczbie QSO może to potrwać.')
            : translate('Przetwarzanie pliku…')}
        </p>
      )}
      {body}
    </div>
  );
}
