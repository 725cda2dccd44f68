// What the three service settings panels share: the list loaded by a direct call and reloaded
// after a successful action, the working flag, the error and notice lines, the "change" prompt
// and the list of connected accounts.
import { useEffect, useState, type RefObject } from 'react';
import { errorText, readPastGate } from '../bridge';
import { translate } from '../language';
import { upperTyped } from '../shared';
import { useLive } from './replies';

export interface ServiceAccounts<T> {
  accounts: T[];
  working: boolean;
  error: string;
  notice: string;
  setNotice: (text: string) => void;
  // False once the panel is gone: later answers are dropped.
  live: { readonly current: boolean };
  // Shows a failure in the error line while the panel lives.
  fail: (failure: unknown) => void;
  // Runs an action, then reloads the list; a failure of either shows in the error line, and the
  // list stays as it was when the action itself failed.
  act: (action: () => Promise<void>) => Promise<void>;
  // Fills the form for a listed entry: the error goes, the notice asks for the secret, and the
  // secret's field takes the focus in the middle of the view.
  prompt: (field: RefObject<HTMLInputElement | null>, text: string) => void;
}

export function useServiceAccounts<T>(command: 'lotw_accounts' | 'qrz_accounts' | 'eqsl_accounts', parse: (reply: unknown) => T[]): ServiceAccounts<T> {
  const [accounts, setAccounts] = useState<T[]>([]);
  const [working, setWorking] = useState(false);
  const [error, setError] = useState('');
  const [notice, setNotice] = useState('');
  const live = useLive();

  const load = async () => {
    const reply = await readPastGate({ command });
    if (live.current) setAccounts(parse(reply));
  };
  const fail = (failure: unknown) => {
    if (live.current) setError(errorText(failure));
  };

  useEffect(() => {
    load().catch(fail);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- loaded once as the panel opens; its actions load again
  }, []);

  const act = async (action: () => Promise<void>) => {
    setWorking(true);
    setError('');
    setNotice('');
    try {
      await action();
      if (live.current) await load();
    } catch (failure) {
      fail(failure);
    } finally {
      if (live.current) setWorking(false);
    }
  };

  const prompt = (field: RefObject<HTMLInputElement | null>, text: string) => {
    setError('');
    setNotice(text);
    const input = field.current;
    if (input) {
      input.focus();
      input.scrollIntoView({ block: 'center' });
    }
  };

  return { accounts, working, error, notice, setNotice, live, fail, act, prompt };
}

// Objects of a list reply with the named text fields (missing ones empty); any other reply is
// an empty list.
export function textRecords<K extends string>(reply: unknown, fields: readonly K[]): Array<Record<K, string>> {
  if (!Array.isArray(reply)) return [];
  return reply.map((item) => Object.fromEntries(fields.map((f) => [f, String(item?.[f] ?? '')])) as Record<K, string>);
}

export interface AccountRow {
  name: string;
  status: string;
}

// The connected accounts: the name in bold monospace, its status, the change button and the
// disconnect button naming the account.
export function AccountRows({
  label,
  rows,
  changeLabel,
  disabled,
  onChange,
  onClear,
}: {
  label: string;
  rows: AccountRow[];
  changeLabel: string;
  disabled: boolean;
  onChange: (index: number) => void;
  onClear: (index: number) => void;
}) {
  if (rows.length === 0) return null;
  return (
    <ul className="service-account-list" aria-label={label}>
      {rows.map((row, index) => (
        <li key={row.name}>
          <b className="mono">{row.name}</b> <span>{row.status}</span>{' '}
          <button type="button" className="quiet" disabled={disabled} onClick={() => onChange(index)}>
            {changeLabel}
          </button>{' '}
          <button type="button" className="quiet danger" disabled={disabled} onClick={() => onClear(index)}>
            {`${translate('Odłącz')} ${row.name}`}
          </button>
        </li>
      ))}
    </ul>
  );
}

// The panel's error line (an alert) and notice line (a status), each when not empty.
export function PanelLines({ error, notice }: { error: string; notice?: string }) {
  return (
    <>
      {error && (
        <p className="error" role="alert">
          {error}
        </p>
      )}
      {notice && <p role="status">{notice}</p>}
    </>
  );
}

// The callsign and password inputs of an account form: the callsign upper-cased as typed.
export function CallsignPasswordFields({
  label,
  user,
  setUser,
  password,
  setPassword,
  passwordInput,
  disabled,
}: {
  label: string;
  user: string;
  setUser: (value: string) => void;
  password: string;
  setPassword: (value: string) => void;
  passwordInput: RefObject<HTMLInputElement | null>;
  disabled: boolean;
}) {
  return (
    <>
      <label>
        {label}
        <input
          required
          autoCapitalize="characters"
          spellCheck={false}
          placeholder="SO9XKW"
          value={user}
          disabled={disabled}
          onChange={(e) => setUser(upperTyped(e.target))}
        />
      </label>
      <label>
        {translate('Hasło')}
        <input
          ref={passwordInput}
          type="password"
          required
          autoComplete="off"
          value={password}
          disabled={disabled}
          onChange={(e) => setPassword(e.target.value)}
        />
      </label>
    </>
  );
}
