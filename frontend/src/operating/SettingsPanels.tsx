// The settings panels of the station's services: callsign lookup accounts, the radio through
// rigctld and contacts from WSJT-X. Each keeps its unsaved edits locally until the snapshot
// brings a changed stored value back.
import { useEffect, useRef, useState, type FormEvent, type KeyboardEvent } from 'react';
import { errorText } from '../bridge';
import { translate } from '../language';
import { defaultRigPreferences, defaultWsjtxPreferences } from '../preferences';
import { BusyError, shapeTyped } from '../shared';
import {
  radioNames,
  rigForm,
  rigPanelStatus,
  storedRow,
  validPort,
  wsjtxStatusText,
  type RadioEntry,
  type RigRow,
} from './operatingModel';
import type { Run } from '../api';
import type { Snapshot } from '../types/snapshot';
import './operating.css';

export const LOOKUP_PROVIDERS: ReadonlyArray<{ id: string; label: string; note: string }> = [
  {
    id: 'qrz',
    label: 'QRZ.com',
    note: 'Bez płatnej subskrypcji QRZ XML Data odpowiedź jest niepełna — brakuje lokatora, stref CQ/ITU, IOTA i e-maila; imię, QTH i kraj zwykle dochodzą.',
  },
  { id: 'ham_qth', label: 'HamQTH', note: 'Konto darmowe. Dla wielu znaków bywa pełniejsze niż QRZ bez płatnej subskrypcji.' },
];

export const providerLabel = (id: string) => LOOKUP_PROVIDERS.find((p) => p.id === id)?.label ?? id;
const digits = (text: string) => text.replace(/\D/g, '');

export interface LookupAccountsPanelProps {
  lookups: Snapshot['lookups'];
  busy: boolean;
  run: Run;
}

export function LookupAccountsPanel({ lookups, busy, run }: LookupAccountsPanelProps) {
  const accounts = lookups ?? [];
  const free = LOOKUP_PROVIDERS.filter((p) => !accounts.some((a) => a.provider === p.id));
  const [changing, setChanging] = useState<string | null>(null);
  const [chosen, setChosen] = useState(() => free[0]?.id ?? 'qrz');
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const [success, setSuccess] = useState('');
  const [failure, setFailure] = useState('');
  const [running, setRunning] = useState(false);
  const choice = free.some((p) => p.id === chosen) ? chosen : (free[0]?.id ?? chosen);
  const provider = changing ?? choice;
  const showForm = changing !== null || free.length > 0;

  const connect = async (event: FormEvent) => {
    event.preventDefault();
    setSuccess('');
    setFailure('');
    setRunning(true);
    const label = providerLabel(provider);
    const secret = password;
    setPassword('');
    try {
      // The failure is said here, beside the form; the frame's message line would repeat it.
      await run({ command: 'set_lookup', provider, username: username.trim(), password: secret, verify: true }, false);
      setSuccess(translate('Połączono z {0}.', { 0: label }));
      setChanging(null);
      setUsername('');
      const next = LOOKUP_PROVIDERS.find((p) => p.id !== provider && !accounts.some((a) => a.provider === p.id));
      if (next) setChosen(next.id);
    } catch (error) {
      setFailure(translate('Nie udało się połączyć z {0}: {1}', { 0: label, 1: errorText(error) }));
    } finally {
      setRunning(false);
    }
  };

  const disconnect = async (id: string) => {
    setSuccess('');
    if (changing === id) setChanging(null);
    try {
      await run({ command: 'clear_lookup', provider: id });
      setSuccess(translate('Odłączono {0}.', { 0: providerLabel(id) }));
    } catch {
      // The frame's error area shows it.
    }
  };

  const move = (id: string, earlier: boolean) => void run({ command: 'move_lookup', provider: id, earlier }).catch(() => {});
  const note = LOOKUP_PROVIDERS.find((p) => p.id === provider)?.note;

  return (
    <div className="lookup-panel">
      <p className="hint">
        {translate('Po wpisaniu znaku korespondenta program pyta połączone usługi o imię, QTH i lokator i uzupełnia')}{' '}
        <b>{translate('tylko puste')}</b>{' '}
        {translate(
          'pola — tego, co wpisałeś, nigdy nie nadpisze. Odpowiedzi są zapamiętywane, więc ta sama stacja jest pytana raz i jest widoczna także bez internetu.',
        )}
      </p>
      {accounts.length === 0 ? (
        <p role="status">{translate('Nie połączono żadnej usługi — znaki nie są nigdzie wysyłane.')}</p>
      ) : (
        <ol className="lookup-accounts" aria-label={translate('Połączone usługi')}>
          {accounts.map((account, i) => {
            const label = providerLabel(account.provider);
            return (
              <li key={account.provider}>
                <span>{i + 1}.</span> <b>{label}</b> {translate('Połączono jako {0}', { 0: account.username })}{' '}
                {accounts.length > 1 && (
                  <>
                    <button
                      type="button"
                      aria-label={translate('Pytaj wcześniej: {0}', { 0: label })}
                      title={translate('Pytaj wcześniej')}
                      disabled={busy || i === 0}
                      onClick={() => move(account.provider, true)}
                    >
                      ↑
                    </button>
                    <button
                      type="button"
                      aria-label={translate('Pytaj później: {0}', { 0: label })}
                      title={translate('Pytaj później')}
                      disabled={busy || i === accounts.length - 1}
                      onClick={() => move(account.provider, false)}
                    >
                      ↓
                    </button>
                  </>
                )}
                <button
                  type="button"
                  disabled={busy}
                  onClick={() => {
                    setChanging(account.provider);
                    setUsername(account.username);
                    setPassword('');
                    setSuccess('');
                    setFailure('');
                  }}
                >
                  {translate('Zmień hasło')}
                </button>
                <button type="button" className="danger" disabled={busy} onClick={() => void disconnect(account.provider)}>
                  {translate('Odłącz')}
                </button>
              </li>
            );
          })}
        </ol>
      )}
      {accounts.length > 1 && (
        <p className="hint">
          {translate(
            'Usługi są pytane w tej kolejności. Gdy pierwsza nie odpowiada albo nie zna znaku, pyta się następną; brakujące pola, np. lokator, uzupełnia następna.',
          )}
        </p>
      )}
      {(failure || success) && (
        <p role="status" className={failure ? 'settings-status warning' : 'settings-status'}>
          {failure || success}
        </p>
      )}
      {showForm && (
        <form className="lookup-form" onSubmit={(e) => void connect(e)}>
          <fieldset disabled={busy || running}>
            <h4>
              {changing
                ? translate('Nowe hasło do {0}', { 0: providerLabel(changing) })
                : accounts.length
                  ? translate('Dodaj kolejną usługę')
                  : translate('Połącz usługę')}
            </h4>
            {!changing && (
              <label>
                <span>{translate('Usługa')}</span>
                <select value={choice} onChange={(e) => setChosen(e.target.value)}>
                  {free.map((p) => (
                    <option key={p.id} value={p.id}>
                      {p.label}
                    </option>
                  ))}
                </select>
              </label>
            )}
            {note && <p className="hint">{translate(note)}</p>}
            <label>
              <span>{translate('Nazwa użytkownika')}</span>
              <input
                maxLength={128}
                autoComplete="username"
                spellCheck={false}
                placeholder="N0CALL"
                value={username}
                onChange={(e) => setUsername(e.target.value)}
              />
            </label>
            <label>
              <span>{translate('Hasło')}</span>
              <input type="password" maxLength={256} autoComplete="current-password" value={password} onChange={(e) => setPassword(e.target.value)} />
            </label>
            {changing && (
              <button type="button" onClick={() => setChanging(null)}>
                {translate('Anuluj')}
              </button>
            )}
            <button type="submit" className="primary" disabled={username.trim() === '' || password === ''}>
              {running ? translate('Łączenie…') : changing ? translate('Zapisz hasło') : translate('Połącz')}
            </button>
          </fieldset>
        </form>
      )}
    </div>
  );
}

export interface ServiceSettingsProps {
  data: Snapshot;
  busy: boolean;
  run: Run;
}

// Enter in a field saves and is consumed; leaving a field saves.
const onEnter = (save: () => void) => (event: KeyboardEvent) => {
  if (event.key !== 'Enter') return;
  event.preventDefault();
  save();
};

// The on/off switch of a service panel with its explanation, and the service's status line
// below it while the service is on.
function ServiceSwitch({
  title,
  note,
  checked,
  busy,
  onToggle,
  line,
}: {
  title: string;
  note: string;
  checked: boolean;
  busy: boolean;
  onToggle: (enabled: boolean) => void;
  line: { text: string; warning?: boolean } | null;
}) {
  return (
    <>
      <div className="switch-row">
        <div>
          <b>{title}</b>
          <p>{note}</p>
        </div>
        <input type="checkbox" role="switch" aria-label={title} checked={checked} disabled={busy} onChange={(e) => onToggle(e.target.checked)} />
      </div>
      {line && (
        <p role="status" className={line.warning ? 'settings-status warning' : 'settings-status'}>
          {line.text}
        </p>
      )}
    </>
  );
}

// A form over stored preferences. It follows the stored values when they change elsewhere, but
// not when what changed is its own save coming back: the operator may have typed on meanwhile,
// in this field or the next, and those keys must stay. A save refused because another request
// held the screen goes once that one ends, so a field left quickly is stored all the same.
function useStoredForm<T>(storedKey: string, take: () => T, busy: boolean) {
  const [form, setForm] = useState(take);
  const seen = useRef(storedKey);
  const sent = useRef<string | null>(null);
  const waiting = useRef<{ key: string; send: () => Promise<unknown> } | null>(null);
  if (seen.current !== storedKey) {
    seen.current = storedKey;
    if (sent.current === storedKey) sent.current = null;
    else setForm(take());
  }
  // Sends `key` with `send` unless it is what is stored or already on its way.
  const saveOnce = (key: string, send: () => Promise<unknown>) => {
    waiting.current = null;
    if (key === seen.current || key === sent.current) return;
    sent.current = key;
    send().catch((failure) => {
      if (sent.current === key) sent.current = null;
      if (failure instanceof BusyError && !waiting.current) waiting.current = { key, send };
    });
  };
  useEffect(() => {
    const next = waiting.current;
    if (busy || !next) return;
    saveOnce(next.key, next.send);
  });
  return { form, setForm, saveOnce };
}

export function WsjtxSettingsPanel({ data, busy, run }: ServiceSettingsProps) {
  const stored = { ...defaultWsjtxPreferences, ...(data.wsjtx?.preferences ?? {}) };
  const status = data.wsjtx?.status ?? null;
  const { form, setForm, saveOnce } = useStoredForm(
    JSON.stringify([stored.port, stored.multicast]),
    () => ({ port: String(stored.port), multicast: stored.multicast }),
    busy,
  );
  const { port, multicast } = form;
  const setPort = (port: string) => setForm((f) => ({ ...f, port }));
  const setMulticast = (multicast: string) => setForm((f) => ({ ...f, multicast }));
  const valid = validPort(port, 1024);
  const changed = port !== String(stored.port) || multicast.trim() !== stored.multicast;

  const save = () => {
    if (!valid || !changed) return;
    const pair = { port: Number(port), multicast: multicast.trim() };
    saveOnce(JSON.stringify([pair.port, pair.multicast]), () => run({ command: 'wsjtx', preferences: { ...stored, ...pair } }));
  };
  // Contacts left from before are stored whatever the switch says, and told while they wait.
  const line = status && (stored.enabled || status.error || (status.waiting ?? 0) > 0) ? wsjtxStatusText(status) : null;

  return (
    <div className="wsjtx-panel">
      <p className="hint">
        {translate(
          'Łączność zalogowana w WSJT-X, JTDX lub MSHV trafia od razu do dziennika, uzupełniona danymi aktywnych ustawień stacji: referencjami, sprzętem i mocą, jeśli program jej nie podał. Duplikaty są pomijane.',
        )}
      </p>
      <ServiceSwitch
        title={translate('Odbieraj łączności z WSJT-X')}
        note={translate('W WSJT-X: Settings → Reporting → UDP Server {0}, port {1}.', { 0: stored.multicast || '127.0.0.1', 1: stored.port })}
        checked={stored.enabled}
        busy={busy}
        onToggle={(enabled) => void run({ command: 'wsjtx', preferences: { ...stored, enabled } }).catch(() => {})}
        line={line}
      />
      <details>
        <summary>{translate('Zaawansowane')}</summary>
        <form onSubmit={(e) => e.preventDefault()}>
          <label>
            <span>{translate('Port UDP')}</span>
            <input inputMode="numeric" value={port} onChange={(e) => setPort(shapeTyped(e.target, digits))} onKeyDown={onEnter(save)} onBlur={save} />
          </label>
          <label>
            <span>{translate('Adres multicast (opcjonalnie)')}</span>
            <input placeholder="224.0.0.1" value={multicast} onChange={(e) => setMulticast(e.target.value)} onKeyDown={onEnter(save)} onBlur={save} />
          </label>
          {!valid && <p role="alert">{translate('Port: liczba od 1024 do 65535.')}</p>}
          <p className="hint">
            {translate(
              'Multicast pozwala odbierać te same łączności równolegle z GridTrackerem lub innym programem. Ustaw ten sam adres w WSJT-X i w obu programach.',
            )}
          </p>
        </form>
      </details>
    </div>
  );
}

export function RigCheckButton({ host, port, busy, run }: { host: string; port: string; busy: boolean; run: Run }) {
  const [result, setResult] = useState<{ text: string; bad: boolean } | null>(null);
  useEffect(() => setResult(null), [host, port]);
  const check = async () => {
    try {
      const reply = await run({ command: 'rig_identify', host: host.trim(), port: Number(port) }, false);
      setResult({ text: String(reply?.model ?? ''), bad: false });
    } catch (error) {
      setResult({ text: errorText(error), bad: true });
    }
  };
  return (
    <span className="rig-check">
      <button type="button" disabled={busy || host.trim() === '' || !validPort(port, 1)} onClick={() => void check()}>
        {translate('Sprawdź')}
      </button>
      {result && (
        <span role="status" className={result.bad ? 'status-bad' : undefined}>
          {result.text}
        </span>
      )}
    </span>
  );
}

export function RigSettingsPanel({ data, busy, run }: ServiceSettingsProps) {
  const prefs = { ...defaultRigPreferences, ...(data.rig?.preferences ?? {}) } as { enabled: boolean; host: string; port: number; radios?: RadioEntry[] };
  const radios = Array.isArray(prefs.radios) ? prefs.radios : [];
  const status = data.rig?.status ?? null;
  const names = radioNames(data.operating ?? {}, data.presets ?? [], radios);
  const storedKey = JSON.stringify([prefs.host, prefs.port, radios, names]);
  const take = () => ({ host: prefs.host, port: String(prefs.port), rows: names.map((n) => storedRow(n, radios)) });
  const { form, setForm, saveOnce } = useStoredForm(storedKey, take, busy);
  const checked = rigForm(form.host, form.port, form.rows);
  const changed =
    form.port !== String(prefs.port) || form.host.trim() !== prefs.host || JSON.stringify(checked.toStore) !== JSON.stringify(radios);

  const save = () => {
    if (!checked.valid || !changed) return;
    const send: Record<string, unknown> = { ...prefs, host: form.host.trim(), port: Number(form.port) };
    if (checked.toStore.length > 0 || radios.length > 0) send.radios = checked.toStore;
    saveOnce(JSON.stringify([send.host, send.port, send.radios ?? radios, names]), () => run({ command: 'rig', preferences: send }));
  };
  const setRow = (i: number, update: Partial<RigRow>) =>
    setForm((f) => ({ ...f, rows: f.rows.map((r, j) => (j === i ? { ...r, ...update } : r)) }));
  const line = prefs.enabled && status ? rigPanelStatus(status, String(data.operating?.my_rig ?? ''), radios.length > 0) : null;

  return (
    <div className="rig-panel">
      <p className="hint">
        {translate(
          'Pasmo, częstotliwość i emisja same trafiają na pasek radia na ekranie Praca, gdy kręcisz gałką lub zmieniasz emisję. Emisję wybraną ręcznie program zostawia, dopóki radio jej nie zmieni; emisji cyfrowej (FT8 i podobnych) USB z radia nie zastępuje. Program tylko czyta — niczego w radiu nie przestawia.',
        )}
      </p>
      <ServiceSwitch
        title={translate('Czytaj radio przez Hamlib (rigctld)')}
        note={translate(
          'Uruchom rigctld z modelem swojego radia, np. rigctld -m 3073 -r /dev/ttyUSB0. Ten sam rigctld może obsługiwać WSJT-X (Radio: Hamlib NET rigctl, {0}:{1}).',
          { 0: prefs.host, 1: prefs.port },
        )}
        checked={prefs.enabled}
        busy={busy}
        onToggle={(enabled) => void run({ command: 'rig', preferences: { ...prefs, enabled } }).catch(() => {})}
        line={line}
      />
      <details>
        <summary>{translate('Zaawansowane')}</summary>
        <form onSubmit={(e) => e.preventDefault()}>
          <label>
            <span>{translate('Adres rigctld')}</span>
            <input
              placeholder="127.0.0.1"
              spellCheck={false}
              value={form.host}
              onChange={(e) => setForm((f) => ({ ...f, host: e.target.value }))}
              onKeyDown={onEnter(save)}
              onBlur={save}
            />
          </label>
          <label>
            <span>{translate('Port TCP')}</span>
            <input
              inputMode="numeric"
              value={form.port}
              onChange={(e) => setForm((f) => ({ ...f, port: shapeTyped(e.target, digits) }))}
              onKeyDown={onEnter(save)}
              onBlur={save}
            />
          </label>
          <RigCheckButton host={form.host} port={form.port} busy={busy} run={run} />
          {names.length >= 2 && (
            <div role="group" aria-label={translate('Każde radio z własnym rigctld')}>
              <b>{translate('Każde radio z własnym rigctld')}</b>
              <p className="hint">{translate('Program czyta radio wybrane w polu TRX. Puste pola — adres i port powyżej.')}</p>
              <div className="rig-rows">
                {form.rows.map((row, i) => (
                  <div key={row.name} style={{ display: 'contents' }}>
                    <span>{row.name}</span>
                    <input
                      aria-label={translate('Adres rigctld · {0}', { 0: row.name })}
                      placeholder={form.host.trim() || '127.0.0.1'}
                      spellCheck={false}
                      value={row.host}
                      onChange={(e) => setRow(i, { host: e.target.value })}
                      onKeyDown={onEnter(save)}
                      onBlur={save}
                    />
                    <input
                      aria-label={translate('Port TCP · {0}', { 0: row.name })}
                      inputMode="numeric"
                      placeholder={form.port}
                      value={row.port}
                      onChange={(e) => setRow(i, { port: shapeTyped(e.target, digits) })}
                      onKeyDown={onEnter(save)}
                      onBlur={save}
                    />
                    <RigCheckButton
                      host={checked.effective[i]?.host ?? ''}
                      port={String(checked.effective[i]?.port ?? '')}
                      busy={busy}
                      run={run}
                    />
                  </div>
                ))}
              </div>
            </div>
          )}
          {!checked.valid && <p role="alert">{translate(checked.alert)}</p>}
          <p className="hint">
            {translate('rigctld na innym komputerze w sieci też zadziała — podaj jego adres i uruchom go z opcją -T 0.0.0.0.')}
          </p>
        </form>
      </details>
    </div>
  );
}
