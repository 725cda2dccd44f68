import { useRef, useState, type FormEvent } from 'react';
import { translate } from '../language';
import { upperTyped } from '../shared';
import { AccountRows, PanelLines, useServiceAccounts } from './accounts';
import { QRZ_LOGBOOK_HOST, QRZ_WEB_NAME } from './qrz';
import type { Run } from '../api';

export interface QrzLogbookPanelProps {
  busy: boolean;
  // The gate that does not raise the frame's error line.
  run: Run;
  // The operating context's station callsign.
  station: string;
}

const parseLogbooks = (reply: unknown): string[] => (Array.isArray(reply) ? reply.map(String) : []);

// The QRZ logbooks connected by their Logbook API key, one key per logbook callsign. Keys are
// never shown again: the backend keeps them in the system keychain and lists only callsigns.
export function QrzLogbookPanel({ busy, run, station }: QrzLogbookPanelProps) {
  const { accounts, working, error, notice, setNotice, live, act, prompt } = useServiceAccounts('qrz_accounts', parseLogbooks);
  const [call, setCall] = useState(() => station.toUpperCase());
  const [key, setKey] = useState('');
  const keyInput = useRef<HTMLInputElement>(null);

  const save = (event: FormEvent) => {
    event.preventDefault();
    const connected = call;
    void act(async () => {
      await run({ command: 'set_qrz', call, key });
      if (!live.current) return;
      setKey('');
      setNotice(translate('Połączono dziennik QRZ {0}.', { 0: connected }));
    });
  };

  const change = (logbook: string) => {
    setCall(logbook);
    setKey('');
    prompt(keyInput, translate('Wklej nowy klucz Logbook API dla {0} i kliknij „Zapisz nowy klucz”.', { 0: logbook }));
  };

  const disabled = busy || working;
  const listed = accounts.includes(call.trim());
  return (
    <div className="service-accounts qrz-logbooks">
      <p className="hint">
        {translate(
          'Klucz znajdziesz na {0} w ustawieniach konkretnego dziennika. Logbook API wymaga abonamentu QRZ XML lub wyższego. Znak z /P ma osobny dziennik i osobny klucz.',
          { 0: QRZ_LOGBOOK_HOST },
        )}
      </p>
      <AccountRows
        label={translate('Połączone dzienniki QRZ')}
        rows={accounts.map((logbook) => ({ name: logbook, status: translate('Połączony') }))}
        changeLabel={translate('Zmień klucz')}
        disabled={disabled}
        onChange={(i) => change(accounts[i])}
        onClear={(i) => void act(async () => void (await run({ command: 'clear_qrz', call: accounts[i] })))}
      />
      <form onSubmit={save}>
        <label>
          {translate('Znak dziennika QRZ')}
          <input
            required
            autoCapitalize="characters"
            spellCheck={false}
            placeholder="SO9XKW"
            value={call}
            disabled={disabled}
            onChange={(e) => setCall(upperTyped(e.target))}
          />
        </label>
        <label>
          {translate('Klucz Logbook API')}
          <input
            ref={keyInput}
            type="password"
            required
            autoComplete="off"
            placeholder="XXXX-XXXX-XXXX-XXXX"
            value={key}
            disabled={disabled}
            onChange={(e) => setKey(e.target.value)}
          />
        </label>
        <button type="submit" disabled={disabled || !call.trim() || !key.trim()}>
          {listed ? translate('Zapisz nowy klucz') : translate('Połącz z {0}', { 0: QRZ_WEB_NAME })}
        </button>
      </form>
      {working && <p className="hint">{translate('Łączenie z QRZ…')}</p>}
      <PanelLines error={error} notice={notice} />
    </div>
  );
}
