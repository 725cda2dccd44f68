import { useLayoutEffect, useRef, useState } from 'react';
import { translate } from '../language';
import { useDismiss } from '../kit/PopupMenu';
import { barState, lastAttemptFailed, standing, syncLine } from './standing';
import { supersededPeers } from './superseded';
import type { DeviceEntry, SyncPreferences } from '../types/devices';

export interface SyncBarProps {
  peers: DeviceEntry[];
  preferences: SyncPreferences;
  syncing: boolean;
  disconnected: boolean;
  canSync: boolean;
  onSync: () => void;
  onRoutes: (lan: boolean, internet: boolean) => void;
  onAutomatic: (enabled: boolean) => void;
  onDevices: () => void;
  onSettings: () => void;
}

function Switch(props: { title: string; hint: string; checked: boolean; disabled: boolean; onChange: (on: boolean) => void }) {
  return (
    <label className="switch-row">
      <input
        type="checkbox"
        role="switch"
        checked={props.checked}
        disabled={props.disabled}
        onChange={(event) => props.onChange(event.target.checked)}
      />
      <span>
        <strong>{props.title}</strong>
        <small>{props.hint}</small>
      </span>
    </label>
  );
}

// The top bar's summary of synchronisation, with a small panel of its controls.
export function SyncBar(props: SyncBarProps) {
  const { peers, preferences, syncing, disconnected } = props;
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const replaced = supersededPeers(peers);
  const { label, short, tone } = barState(peers, replaced, preferences, syncing, disconnected);
  const routesOff = !preferences.lan && !preferences.internet;

  useDismiss(open, root, setOpen);

  // The whole status where the bar has room for it, the short one where it has not (a long
  // language's words beside a long logbook name, which gives way first), and only the icon and
  // the dot where even that does not fit (the status stays in the chip's title and its panel).
  // Measured with each laid out in turn, before anything is drawn, again whenever the bar's
  // width, what it holds or the status changes.
  const chip = useRef<HTMLButtonElement>(null);
  useLayoutEffect(() => {
    const button = chip.current;
    const bar = button?.closest<HTMLElement>('.topbar');
    const right = button?.closest<HTMLElement>('.topbar-right');
    if (!button || !bar || !right) return;
    const over = () => {
      const end = bar.getBoundingClientRect().right - parseFloat(getComputedStyle(bar).paddingRight);
      return right.getBoundingClientRect().right > end + 0.5;
    };
    const fit = () => {
      button.classList.remove('cut', 'bare');
      if (over()) button.classList.add('cut');
      if (over()) button.classList.add('bare');
    };
    fit();
    // A page without layout (the logic tests' documents) has neither watcher, nor needs them.
    if (typeof ResizeObserver === 'undefined') return;
    const resized = new ResizeObserver(fit);
    resized.observe(bar);
    const changed = new MutationObserver(fit);
    changed.observe(bar, { childList: true, subtree: true, characterData: true });
    return () => {
      resized.disconnect();
      changed.disconnect();
    };
  }, [label, short]);

  const canPress = props.canSync && !syncing && !disconnected && !routesOff && peers.length > 0;
  const leave = (action: () => void) => () => {
    setOpen(false);
    action();
  };

  return (
    <div className="sync-bar" ref={root}>
      <button
        ref={chip}
        type="button"
        className={`sync-chip tone-${tone}`}
        aria-label={translate('Synchronizacja: {0}', { 0: label })}
        aria-expanded={open}
        title={label}
        onClick={() => setOpen((was) => !was)}
      >
        <svg className={syncing ? 'sync-icon turning' : 'sync-icon'} viewBox="0 0 16 16" width="14" height="14" aria-hidden="true">
          <path d="M13 8a5 5 0 0 1-8.6 3.5M3 8a5 5 0 0 1 8.6-3.5" fill="none" stroke="currentColor" strokeWidth="1.5" />
          <path d="M11 2v3h3M5 14v-3H2" fill="none" stroke="currentColor" strokeWidth="1.5" />
        </svg>
        <span className="dot" aria-hidden="true" />
        <span className="sync-label">{label}</span>
        <span className="sync-label-short" aria-hidden="true">
          {short}
        </span>
        <span aria-hidden="true">▾</span>
      </button>
      {open && (
        <div className="sync-panel" role="dialog" aria-label={translate('Synchronizacja')}>
          <p className="sync-panel-label">{label}</p>
          <button type="button" className="primary" disabled={!canPress} onClick={props.onSync}>
            {syncing ? translate('Synchronizowanie…') : translate('Synchronizuj teraz')}
          </button>
          {peers.length > 0 && (
            <ul className="sync-peers">
              {peers.map((peer) => {
                const replacement = replaced.has(peer.device.id);
                const chip = standing(peer, replacement, false);
                return (
                  <li key={peer.device.id}>
                    <span className="name">{peer.device.name}</span>{' '}
                    <span className={`chip tone-${chip.tone}`}>{chip.text}</span>
                    <small>
                      {replacement
                        ? translate('Stara pozycja — odłącz ją w Urządzeniach')
                        : syncLine(peer) + (lastAttemptFailed(peer.sync) ? ' · ' + translate('nie odpowiada') : '')}
                    </small>
                  </li>
                );
              })}
            </ul>
          )}
          <Switch
            title={translate('Synchronizuj automatycznie')}
            hint={translate('Zmiany wysyłane same, gdy urządzenie jest osiągalne')}
            checked={preferences.enabled}
            disabled={disconnected || routesOff}
            onChange={props.onAutomatic}
          />
          <Switch
            title={translate('Sieć lokalna')}
            hint={translate('Wi-Fi lub kabel, w tej samej sieci')}
            checked={preferences.lan}
            disabled={disconnected}
            onChange={(on) => props.onRoutes(on, preferences.internet)}
          />
          <Switch
            title={'Internet'}
            hint={translate('Z dowolnego miejsca, szyfrowane')}
            checked={preferences.internet}
            disabled={disconnected}
            onChange={(on) => props.onRoutes(preferences.lan, on)}
          />
          <div className="sync-links">
            <button type="button" className="link" onClick={leave(props.onDevices)}>
              {translate('Urządzenia i parowanie')}
            </button>
            <button type="button" className="link" onClick={leave(props.onSettings)}>
              {translate('Ustawienia sieci')}
            </button>
          </div>
        </div>
      )}
    </div>
  );
}
