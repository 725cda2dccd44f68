import { useEffect, useRef, useState, type FormEvent } from 'react';
import { errorText, pickTqsl, sendRequest } from '../bridge';
import { translate } from '../language';
import type { Run } from '../types';

export interface LotwAccount {
  user: string;
  since: string;
}

export interface LotwAccountsPanelProps {
  busy: boolean;
  // The gate that does not raise the frame's error line.
  run: Run;
  // The operating context's station callsign.
  station: string;
}

interface TqslState {
  found: string | null;
  chosen: string;
}

function accountList(reply: unknown): LotwAccount[] {
  if (!Array.isArray(reply)) return [];
  return reply.map((item) => ({ user: String(item?.user ?? ''), since: String(item?.since ?? '') }));
}

function foundProgram(reply: unknown): string | null {
  const tqsl = (reply as { tqsl?: unknown } | null)?.tqsl;
  return typeof tqsl === 'string' ? tqsl : null;
}

export function LotwAccountsPanel({ busy, run, station }: LotwAccountsPanelProps) {
  const [accounts, setAccounts] = useState<LotwAccount[]>([]);
  const [login, setLogin] = useState(() => station.toUpperCase());
  const [password, setPassword] = useState('');
  const [working, setWorking] = useState(false);
  const [error, setError] = useState('');
  const [notice, setNotice] = useState('');
  const [tqsl, setTqsl] = useState<TqslState | null>(null);
  const [path, setPath] = useState('');
  const passwordInput = useRef<HTMLInputElement>(null);
  // Answers arriving after the panel is gone are dropped.
  const live = useRef(true);

  const loadAccounts = async () => {
    const reply = await sendRequest({ command: 'lotw_accounts' });
    if (live.current) setAccounts(accountList(reply));
  };

  useEffect(() => {
    live.current = true;
    sendRequest({ command: 'lotw_sending' })
      .then((reply) => {
        const chosen = (reply as { chosen?: unknown } | null)?.chosen;
        if (!live.current || typeof chosen !== 'string') return;
        setTqsl({ found: foundProgram(reply), chosen });
        setPath(chosen);
      })
      .catch(() => {});
    loadAccounts().catch((failure) => {
      if (live.current) setError(errorText(failure));
    });
    return () => {
      live.current = false;
    };
  }, []);

  const act = async (action: () => Promise<void>) => {
    setWorking(true);
    setError('');
    setNotice('');
    try {
      await action();
      if (live.current) await loadAccounts();
    } catch (failure) {
      if (live.current) setError(errorText(failure));
    } finally {
      if (live.current) setWorking(false);
    }
  };

  const save = (event: FormEvent) => {
    event.preventDefault();
    const saved = login.trim().toUpperCase();
    void act(async () => {
      await run({ command: 'set_lotw', user: login, password });
      if (!live.current) return;
      setPassword('');
      setNotice(translate('Zapisano konto LoTW {0}.', { 0: saved }));
    });
  };

  const applyPath = (chosenPath: string) => {
    setPath(chosenPath);
    void act(async () => {
      await run({ command: 'set_tqsl', path: chosenPath });
      const reply = await sendRequest({ command: 'lotw_sending' });
      if (!live.current) return;
      const found = foundProgram(reply);
      const chosen = (reply as { chosen?: unknown } | null)?.chosen;
      setTqsl({ found, chosen: typeof chosen === 'string' ? chosen : chosenPath });
      setNotice(found ? translate('TQSL: {0}', { 0: found }) : translate('Nie ma TQSL pod tą ścieżką.'));
    });
  };

  const choose = async () => {
    try {
      const picked = await pickTqsl();
      if (picked && live.current) applyPath(picked);
    } catch (failure) {
      if (live.current) setError(errorText(failure));
    }
  };

  const change = (account: LotwAccount) => {
    setLogin(account.user);
    setPassword('');
    setError('');
    setNotice(translate('Wpisz hasło do LoTW dla {0} i kliknij „Zapisz zmiany”.', { 0: account.user }));
    const input = passwordInput.current;
    if (input) {
      input.focus();
      input.scrollIntoView({ block: 'center' });
    }
  };

  const disabled = busy || working;
  const listed = accounts.some((a) => a.user === login.trim());
  return (
    <div className="service-accounts lotw-accounts">
      <p className="hint">
        {translate(
          'Login to ten, którym logujesz się na stronie LoTW — zwykle Twój znak. Hasło zostaje w systemowym magazynie kluczy; sprawdzi je pierwsze pobranie. Potwierdzenia pobierasz i łączności wysyłasz — przez program TQSL od ARRL — w Dzienniku: Potwierdzenia → LoTW.',
        )}
      </p>
      {accounts.length > 0 && (
        <ul className="service-account-list" aria-label={translate('Konta LoTW')}>
          {accounts.map((account) => (
            <li key={account.user}>
              <b className="mono">{account.user}</b>{' '}
              <span>
                {account.since
                  ? translate('potwierdzenia do {0}', { 0: account.since.slice(0, 10) })
                  : translate('Zapisane')}
              </span>{' '}
              <button type="button" className="quiet" disabled={disabled} onClick={() => change(account)}>
                {translate('Zmień')}
              </button>{' '}
              <button
                type="button"
                className="quiet danger"
                disabled={disabled}
                onClick={() => void act(async () => void (await run({ command: 'clear_lotw', user: account.user })))}
              >
                {`${translate('Odłącz')} ${account.user}`}
              </button>
            </li>
          ))}
        </ul>
      )}
      <form onSubmit={save}>
        <label>
          {translate('Login LoTW')}
          <input
            required
            autoCapitalize="characters"
            spellCheck={false}
            placeholder="SO9XKW"
            value={login}
            disabled={disabled}
            onChange={(e) => setLogin(e.target.value.toUpperCase())}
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
        <button type="submit" disabled={disabled || !login.trim() || password === ''}>
          {listed ? translate('Zapisz zmiany') : translate('Dodaj konto LoTW')}
        </button>
      </form>
      {tqsl && (
        <form
          className="tqsl-form"
          onSubmit={(event) => {
            event.preventDefault();
            applyPath(path);
          }}
        >
          <p className="hint">
            {tqsl.found
              ? translate('Do wysyłania łączności do LoTW vantrel używa TQSL: {0}', { 0: tqsl.found })
              : translate(
                  'Nie znaleziono TQSL — programu ARRL, który podpisuje i wysyła łączności do LoTW. Zainstaluj go ze strony ARRL albo wskaż, gdzie jest.',
                )}
          </p>
          <label>
            {translate('Program TQSL (puste — szukaj samemu)')}
            <input
              spellCheck={false}
              placeholder="/Applications/TrustedQSL/tqsl.app/Contents/MacOS/tqsl"
              value={path}
              disabled={disabled}
              onChange={(e) => setPath(e.target.value)}
            />
          </label>
          <button type="button" disabled={disabled} onClick={() => void choose()}>
            {translate('Wybierz…')}
          </button>{' '}
          <button type="submit" disabled={disabled || path.trim() === tqsl.chosen}>
            {translate('Zapisz')}
          </button>
        </form>
      )}
      {error && (
        <p className="error" role="alert">
          {error}
        </p>
      )}
      {notice && <p role="status">{notice}</p>}
    </div>
  );
}
