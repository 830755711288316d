// The backend as the client uses it: names, rows, requests, paths, topics and codes.
export * from './request';
export * from './codes';
export * from './filters';
export * from './functions';
export * from './names';
export * from './overview';
export * from './realtime';
export * from './rows';
export * from './rpc';
export * from './storage';
export * from './tables';
