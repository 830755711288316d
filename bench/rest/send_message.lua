-- wrk script: POST /rest/v1/rpc/send_message with a new message id per request, as the
-- outbox sends them. The conversation comes from the environment (BENCH_CONVERSATION).
local conversation = os.getenv("BENCH_CONVERSATION")
local counter = 0
local prefix = string.format("%08x", math.random(0, 0x7fffffff))

local function uuid()
  counter = counter + 1
  return string.format("%s-%04x-4%03x-8%03x-%012x", prefix, math.random(0, 0xffff),
    math.random(0, 0xfff), math.random(0, 0xfff), counter)
end

function setup(thread)
  thread:set("thread_prefix", string.format("%08x", math.random(0, 0x7fffffff)))
end

function init(args)
  prefix = thread_prefix or prefix
end

request = function()
  local body = string.format(
    '{"p_id":"%s","p_conversation_id":"%s","p_body":"Bench message","p_client_sent_at":"2024-05-01T10:00:00Z","p_attachments":[]}',
    uuid(), conversation)
  return wrk.format("POST", "/rest/v1/rpc/send_message", nil, body)
end
