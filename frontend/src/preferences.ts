// The backend's default preference records, for screens whose snapshot has no value yet.
export const defaultSyncPreferences = {
  enabled: true,
  start_on_launch: false,
  lan: true,
  internet: false,
  retry_seconds: 300,
  version: 1,
};

export const defaultWsjtxPreferences = { enabled: false, port: 2237, multicast: '' };

export const defaultRigPreferences = { enabled: false, host: '127.0.0.1', port: 4532 };
