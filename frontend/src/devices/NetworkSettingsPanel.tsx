import { useState, type FormEvent } from 'react';
import { localeTag, translate } from '../language';
import { defaultSyncPreferences } from '../preferences';
import { sessionFailure } from './standing';
import type { Run } from '../api';
import type { SyncPreferences } from '../types/devices';
import type { Snapshot } from '../types/snapshot';

export interface NetworkSettingsPanelProps {
  data: Snapshot;
  busy: boolean;
  run: Run;
}

export const RETRY_CHOICES: Array<[number, string]> = [
  [60, '1 minucie'],
  [300, '5 minutach'],
  [900, '15 minutach'],
  [3600, '1 godzinie'],
];

const EXAMPLE_RELAY = 'https://relay.example.org';

function SettingSwitch(props: { title: string; hint: string; checked: boolean; disabled: boolean; onChange: (on: boolean) => void }) {
  return (
    <label className="switch-row">
      <input
        type="checkbox"
        role="switch"
        className="switch"
        checked={props.checked}
        disabled={props.disabled}
        onChange={(event) => props.onChange(event.target.checked)}
      />
      <span>
        <strong>{props.title}</strong>
        <small className="hint">{props.hint}</small>
      </span>
    </label>
  );
}

// Routes, automatic synchronisation, retry interval and relay. The controls show the snapshot:
// a click only sends a request, and the frame's re-read moves them.
export function NetworkSettingsPanel({ data, busy, run }: NetworkSettingsPanelProps) {
  const preferences: SyncPreferences = data.sync_preferences ?? defaultSyncPreferences;
  const relay = data.relay ?? null;
  const locked = data.relay_locked === true;
  const lanAddress = data.lan_address ?? null;
  const internetAddress = data.internet_address ?? null;
  const discovery = data.discovery;
  const networkError = data.network_error == null ? null : sessionFailure(data.network_error);
  const diagnostic = data.connection_diagnostic ?? null;
  const [relayText, setRelayText] = useState('');
  const [copied, setCopied] = useState(false);
  const routesOff = !preferences.lan && !preferences.internet;

  const send = (request: Parameters<Run>[0]) => void run(request).catch(() => {});
  const routes = (lan: boolean, internet: boolean) => send({ command: 'network', lan, internet });
  const change = (field: Partial<SyncPreferences>) =>
    send({ command: 'set_sync_preferences', preferences: { ...preferences, ...field } });
  const saveRelay = (event: FormEvent) => {
    event.preventDefault();
    const url = relayText.trim();
    send({ command: 'relay', url: url === '' ? null : url });
  };
  const shownRelay = relay ?? translate('domyślny publiczny');
  const copy = () => {
    if (!internetAddress) return;
    navigator.clipboard.writeText(internetAddress).then(
      () => setCopied(true),
      () => setCopied(false),
    );
  };
  const lastSeen =
    discovery?.last_seen != null
      ? new Intl.DateTimeFormat(localeTag(), { hour: '2-digit', minute: '2-digit', second: '2-digit' }).format(
          new Date(discovery.last_seen * 1000),
        )
      : null;

  return (
    <div className="network-settings">
      <p className="hint">
        {translate(
          'Łączy ten komputer z Twoimi pozostałymi urządzeniami. W terenie wyłącz to, czego nie potrzebujesz — oszczędzisz baterię, a komputer nie będzie widoczny w sieci.',
        )}
      </p>
      <SettingSwitch
        title={translate('Sieć lokalna')}
        hint={translate('Wi-Fi lub kabel — w domu albo z drugim komputerem obok.')}
        checked={preferences.lan}
        disabled={busy}
        onChange={(on) => routes(on, preferences.internet)}
      />
      <SettingSwitch
        title={'Internet'}
        hint={translate('Z dowolnego miejsca. Połączenie jest szyfrowane.')}
        checked={preferences.internet}
        disabled={busy}
        onChange={(on) => routes(preferences.lan, on)}
      />
      <SettingSwitch
        title={translate('Synchronizuj automatycznie')}
        hint={translate('Zmiany same trafiają na pozostałe urządzenia. Wyłączone — tylko przyciskiem Synchronizuj.')}
        checked={preferences.enabled}
        disabled={busy || routesOff}
        onChange={(on) => change({ enabled: on })}
      />
      {routesOff && (
        <p className="callout" role="note">
          {translate('Sieć wyłączona. Ten komputer nie łączy się z innymi; dziennik działa normalnie.')}
        </p>
      )}
      {networkError && (
        <p className="warning" role="alert">
          {networkError}
        </p>
      )}
      <details className="network-advanced">
        <summary>{translate('Zaawansowane')}</summary>
        <label>
          <span>{translate('Ponów nieudane połączenie po')}</span>
          <select
            value={preferences.retry_seconds}
            disabled={busy || !preferences.enabled}
            onChange={(event) => change({ retry_seconds: Number(event.target.value) })}
          >
            {RETRY_CHOICES.map(([value, text]) => (
              <option key={value} value={value}>
                {translate(text)}
              </option>
            ))}
          </select>
        </label>
        {locked ? (
          <p className="relay-locked">
            {translate('Serwer pośredniczący:')} {shownRelay}
            {translate('. Aby go zmienić, wyłącz Internet.')}
          </p>
        ) : (
          <form className="relay-form" onSubmit={saveRelay}>
            <label>
              <span>{translate('Serwer pośredniczący')}</span>
              <input
                aria-label={translate('Adres przekaźnika')}
                spellCheck={false}
                placeholder={relay ?? EXAMPLE_RELAY}
                value={relayText}
                onChange={(event) => setRelayText(event.target.value)}
              />
            </label>
            <button type="submit" className="quiet" disabled={busy}>
              {translate('Zapisz')}
            </button>
            {relay !== null && (
              <button
                type="button"
                className="quiet"
                disabled={busy}
                onClick={() => {
                  setRelayText('');
                  send({ command: 'relay', url: null });
                }}
              >
                {translate('Przywróć domyślny')}
              </button>
            )}
            <p className="hint">
              {translate('Teraz:')} {shownRelay}
              {translate('. Przenosi zaszyfrowane dane, ale widzi adresy IP.')}
            </p>
          </form>
        )}
        <dl className="network-diagnostics">
          <dt>{translate('Sieć lokalna')}</dt>
          <dd>
            {lanAddress ? <code className="mono">{lanAddress}</code> : translate('nie nasłuchuje')}
            {discovery && (
              <>
                {' · '}
                {translate('wykrywanie')}{' '}
                {lastSeen !== null ? translate('(ostatnie ogłoszenie {0})', { 0: lastSeen }) : translate('włączone')}
              </>
            )}
          </dd>
          <dt>{'Internet'}</dt>
          <dd>
            {internetAddress ? (
              <button type="button" className="quiet" onClick={copy}>
                {copied ? translate('Skopiowano adres') : translate('Kopiuj adres tego komputera')}
              </button>
            ) : (
              translate('nie nasłuchuje')
            )}
          </dd>
          {diagnostic && (
            <>
              <dt>{translate('Odrzucone połączenie')}</dt>
              <dd>{diagnostic}</dd>
            </>
          )}
        </dl>
      </details>
    </div>
  );
}
