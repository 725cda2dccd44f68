import { useRef, useState, type FormEvent } from 'react';
import { translate } from '../language';
import { AccountRows, CallsignPasswordFields, PanelLines, textRecords, useServiceAccounts } from './accounts';
import type { Run } from '../api';
import type { EqslAccount } from '../types/confirmations';


export interface EqslAccountsPanelProps {
  busy: boolean;
  // The gate that does not raise the frame's error line.
  run: Run;
  // The operating context's station callsign.
  station: string;
}

const parseAccounts = (reply: unknown): EqslAccount[] => textRecords(reply, ['user', 'nickname'] as const);

export function EqslAccountsPanel({ busy, run, station }: EqslAccountsPanelProps) {
  const { accounts, working, error, notice, setNotice, live, act, prompt } = useServiceAccounts('eqsl_accounts', parseAccounts);
  const [user, setUser] = useState(() => station.toUpperCase());
  const [password, setPassword] = useState('');
  const [nickname, setNickname] = useState('');
  const passwordInput = useRef<HTMLInputElement>(null);

  const save = (event: FormEvent) => {
    event.preventDefault();
    const saved = user.trim().toUpperCase();
    void act(async () => {
      await run({ command: 'set_eqsl', user, password, nickname });
      if (!live.current) return;
      setPassword('');
      setNotice(translate('Zapisano konto eQSL {0}.', { 0: saved }));
    });
  };

  const change = (account: EqslAccount) => {
    setUser(account.user);
    setNickname(account.nickname);
    setPassword('');
    prompt(passwordInput, translate('Wpisz hasło do eQSL dla {0} i kliknij „Zapisz zmiany”.', { 0: account.user }));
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
      <AccountRows
        label={translate('Konta eQSL')}
        rows={accounts.map((a) => ({ name: a.user, status: a.nickname ? `QTH: ${a.nickname}` : translate('Zapisane') }))}
        changeLabel={translate('Zmień')}
        disabled={disabled}
        onChange={(i) => change(accounts[i])}
        onClear={(i) => void act(async () => void (await run({ command: 'clear_eqsl', user: accounts[i].user })))}
      />
      <form onSubmit={save}>
        <CallsignPasswordFields
          label={translate('Użytkownik eQSL')}
          user={user}
          setUser={setUser}
          password={password}
          setPassword={setPassword}
          passwordInput={passwordInput}
          disabled={disabled}
        />
        <label>
          {translate('QTH nickname (opcjonalnie)')}
          <input spellCheck={false} value={nickname} disabled={disabled} onChange={(e) => setNickname(e.target.value)} />
        </label>
        <button type="submit" disabled={disabled || !user.trim() || password === ''}>
          {listed ? translate('Zapisz zmiany') : translate('Dodaj konto eQSL')}
        </button>
      </form>
      <PanelLines error={error} notice={notice} />
    </div>
  );
}
