import { useEffect, useRef, useState, type FormEvent } from 'react';
import { errorText, sendRequest } from '../bridge';
import { translate } from '../language';
import type { Run } from '../types';

export interface EqslAccount {
  user: string;
  nickname: string;
}

export interface EqslAccountsPanelProps {
  busy: boolean;
  // The gate that does not raise the frame's error line.
  run: Run;
  // The operating context's station callsign.
  station: string;
}

function accountList(reply: unknown): EqslAccount[] {
  if (!Array.isArray(reply)) return [];
  return reply.map((item) => ({ user: String(item?.user ?? ''), nickname: String(item?.nickname ?? '') }));
}

export function EqslAccountsPanel({ busy, run, station }: EqslAccountsPanelProps) {
  const [accounts, setAccounts] = useState<EqslAccount[]>([]);
  const [user, setUser] = useState(() => station.toUpperCase());
  const [password, setPassword] = useState('');
  const [nickname, setNickname] = useState('');
  const [working, setWorking] = useState(false);
  const [error, setError] = useState('');
  const [notice, setNotice] = useState('');
  const passwordInput = useRef<HTMLInputElement>(null);
  // Answers arriving after the panel is gone are dropped.
  const live = useRef(true);

  const load = async () => {
    const reply = await sendRequest({ command: 'eqsl_accounts' });
    if (live.current) setAccounts(accountList(reply));
  };

  useEffect(() => {
    live.current = true;
    load().catch((failure) => {
      if (live.current) setError(errorText(failure));
    });
    return () => {
      live.current = false;
    };
  }, []);

  const act = async (request: Parameters<Run>[0], done?: () => void) => {
    setWorking(true);
    setError('');
    setNotice('');
    try {
      await run(request);
      if (!live.current) return;
      done?.();
      await load();
    } catch (failure) {
      if (live.current) setError(errorText(failure));
    } finally {
      if (live.current) setWorking(false);
    }
  };

  const save = (event: FormEvent) => {
    event.preventDefault();
    const saved = user.trim().toUpperCase();
    void act({ command: 'set_eqsl', user, password, nickname }, () => {
      setPassword('');
      setNotice(translate('Zapisano konto eQSL {0}.', { 0: saved }));
    });
  };

  const change = (account: EqslAccount) => {
    setUser(account.user);
    setNickname(account.nickname);
    setPassword('');
    setError('');
    setNotice(translate('Wpisz hasło do eQSL dla {0} i kliknij „Zapisz zmiany”.', { 0: account.user }));
    const input = passwordInput.current;
    if (input) {
      input.focus();
      input.scrollIntoView({ block: 'center' });
    }
  };

  const disabled = busy || working;
  const listed = accounts.some((a) => a.user === user.trim());
  return (
    <div className="service-accounts eqsl-accounts">
      <p className="hint">
        {translate(
          'Nazwa użytkownika to zwykle Twój znak. QTH nickname podaj tylko wtedy, gdy masz w eQSL kilka lokalizacji — inaczej eQSL dobierze ją sam. Hasło zostaje w systemowym magazynie kluczy; sprawdzi je pierwsze wysłanie albo pobranie. Łączności wysyłasz i potwierdzenia pobierasz w Dzienniku: Potwierdzenia → eQSL.',
        )}
      </p>
      {accounts.length > 0 && (
        <ul className="service-account-list" aria-label={translate('Konta eQSL')}>
          {accounts.map((account) => (
            <li key={account.user}>
              <b className="mono">{account.user}</b>{' '}
              <span>{account.nickname ? `QTH: ${account.nickname}` : translate('Zapisane')}</span>{' '}
              <button type="button" disabled={disabled} onClick={() => change(account)}>
                {translate('Zmień')}
              </button>{' '}
              <button type="button" disabled={disabled} onClick={() => void act({ command: 'clear_eqsl', user: account.user })}>
                {`${translate('Odłącz')} ${account.user}`}
              </button>
            </li>
          ))}
        </ul>
      )}
      <form onSubmit={save}>
        <label>
          {translate('Użytkownik eQSL')}
          <input
            required
            autoCapitalize="characters"
            spellCheck={false}
            placeholder="SO9XKW"
            value={user}
            disabled={disabled}
            onChange={(e) => setUser(e.target.value.toUpperCase())}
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
        <label>
          {translate('QTH nickname (opcjonalnie)')}
          <input spellCheck={false} value={nickname} disabled={disabled} onChange={(e) => setNickname(e.target.value)} />
        </label>
        <button type="submit" disabled={disabled || !user.trim() || password === ''}>
          {listed ? translate('Zapisz zmiany') : translate('Dodaj konto eQSL')}
        </button>
      </form>
      {error && (
        <p className="error" role="alert">
          {error}
        </p>
      )}
      {notice && <p role="status">{notice}</p>}
    </div>
  );
}
