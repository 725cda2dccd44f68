import { useEffect, useRef, useState, type FormEvent } from 'react';
import { pickTqsl, readPastGate } from '../bridge';
import { translate } from '../language';
import { AccountRows, CallsignPasswordFields, PanelLines, textRecords, useServiceAccounts } from './accounts';
import type { Run } from '../api';
import type { LotwAccount } from '../types/confirmations';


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

const parseAccounts = (reply: unknown): LotwAccount[] => textRecords(reply, ['user', 'since'] as const);

export function foundProgram(reply: unknown): string | null {
  const tqsl = (reply as { tqsl?: unknown } | null)?.tqsl;
  return typeof tqsl === 'string' ? tqsl : null;
}

export function LotwAccountsPanel({ busy, run, station }: LotwAccountsPanelProps) {
  const { accounts, working, error, notice, setNotice, live, fail, act, prompt } = useServiceAccounts('lotw_accounts', parseAccounts);
  const [login, setLogin] = useState(() => station.toUpperCase());
  const [password, setPassword] = useState('');
  const [tqsl, setTqsl] = useState<TqslState | null>(null);
  const [path, setPath] = useState('');
  const passwordInput = useRef<HTMLInputElement>(null);

  useEffect(() => {
    // Without a readable answer the TQSL form stays hidden; the account form works regardless.
    readPastGate({ command: 'lotw_sending' })
      .then((reply) => {
        const chosen = (reply as { chosen?: unknown } | null)?.chosen;
        if (!live.current || typeof chosen !== 'string') return;
        setTqsl({ found: foundProgram(reply), chosen });
        setPath(chosen);
      })
      .catch(() => {});
  }, [live]);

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
      const reply = await readPastGate({ command: 'lotw_sending' });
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
      fail(failure);
    }
  };

  const change = (account: LotwAccount) => {
    setLogin(account.user);
    setPassword('');
    prompt(passwordInput, translate('Wpisz hasło do LoTW dla {0} i kliknij „Zapisz zmiany”.', { 0: account.user }));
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
      <AccountRows
        label={translate('Konta LoTW')}
        rows={accounts.map((a) => ({
          name: a.user,
          status: a.since ? translate('potwierdzenia do {0}', { 0: a.since.slice(0, 10) }) : translate('Zapisane'),
        }))}
        changeLabel={translate('Zmień')}
        disabled={disabled}
        onChange={(i) => change(accounts[i])}
        onClear={(i) => void act(async () => void (await run({ command: 'clear_lotw', user: accounts[i].user })))}
      />
      <form onSubmit={save}>
        <CallsignPasswordFields
          label={translate('Login LoTW')}
          user={login}
          setUser={setLogin}
          password={password}
          setPassword={setPassword}
          passwordInput={passwordInput}
          disabled={disabled}
        />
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
      <PanelLines error={error} notice={notice} />
    </div>
  );
}
