// Runs s3rver's command line with the key pair the test harness chose instead of the built-in one,
// so that a request signed with any other secret gets SignatureDoesNotMatch.
const path = require('node:path')

const base = path.dirname(require.resolve('@20minutes/s3rver/package.json'))
const AWSAccount = require(path.join(base, 'lib/models/account'))

const accessKey = process.env.ZORVYN_S3RVER_ACCESS_KEY
const secretKey = process.env.ZORVYN_S3RVER_SECRET_KEY
if (!accessKey || !secretKey) {
  console.error('ZORVYN_S3RVER_ACCESS_KEY and ZORVYN_S3RVER_SECRET_KEY must be set')
  process.exit(2)
}
AWSAccount.DUMMY_ACCOUNT.revokeAccessKey('S3RVER')
AWSAccount.DUMMY_ACCOUNT.createKeyPair(accessKey, secretKey)

require(path.join(base, 'lib/cli.js'))
  .parseAsync(process.argv)
  .catch((err) => {
    console.error(err)
    process.exit(1)
  })
